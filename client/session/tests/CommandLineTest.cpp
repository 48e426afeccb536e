#include <gtest/gtest.h>

#include "client/session/CommandLine.h"

using session::LaunchSettings;
using session::parseCommandLine;

TEST(CommandLine, ParsesTokensAsTheLaunchersAndUsersWriteThem) {
    struct Case {
        const char16_t* text;
        LaunchSettings want;
    };
    const LaunchSettings d;  // defaults
    const Case cases[] = {
        {u"", d},
        {u"server=relay:7780;cname=weekly;uname=Ann",
         {u"relay:7780", u"weekly", d.csid, u"Ann", u"direct"}},
        {u";;server=a;;;cname=b;", {u"a", u"b", d.csid, d.uname, d.connection}},
        {u"csid=x=y", {d.server, d.cname, u"x=y", d.uname, d.connection}},
        {u"uname=;csid=", {d.server, d.cname, u"", u"", d.connection}},
        {u"uname=", {d.server, d.cname, d.csid, u"", d.connection}},
        {u"UNAME=bob; uname=bob;uname", d},
        {u"cname=first;cname=second", {d.server, u"second", d.csid, d.uname, d.connection}},
        {u"uname=a;b;connection=proxy", {d.server, d.cname, d.csid, u"a", u"proxy"}},
        {u"other=1;uname= spaced ", {d.server, d.cname, d.csid, u" spaced ", d.connection}},
    };
    for (const auto& c : cases) {
        const LaunchSettings got = parseCommandLine(c.text);
        SCOPED_TRACE(std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text)));
        EXPECT_EQ(got.server, c.want.server);
        EXPECT_EQ(got.cname, c.want.cname);
        EXPECT_EQ(got.csid, c.want.csid);
        EXPECT_EQ(got.uname, c.want.uname);
        EXPECT_EQ(got.connection, c.want.connection);
    }
}

TEST(CommandLine, DefaultsAreTheDemoConferenceOnTheLocalRelay) {
    const LaunchSettings s = parseCommandLine(u"nothing here");
    EXPECT_EQ(s.server, u"localhost:7780");
    EXPECT_EQ(s.cname, u"demo");
    EXPECT_EQ(s.csid, u"4806");
    EXPECT_EQ(s.uname, u"guest");
    EXPECT_EQ(s.connection, u"direct");
}

TEST(CommandLine, OnlyTheExactWordProxySelectsSystemProxyMode) {
    EXPECT_TRUE(session::isSystemProxyMode(u"proxy"));
    EXPECT_FALSE(session::isSystemProxyMode(u"Proxy"));
    EXPECT_FALSE(session::isSystemProxyMode(u"direct"));
    EXPECT_FALSE(session::isSystemProxyMode(u""));
}
