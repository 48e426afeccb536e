#include <gtest/gtest.h>

#include "client/session/CommandLine.h"
#include "client/session/LinkSocket.h"

using session::LaunchSettings;
using session::parseCommandLine;

TEST(CommandLine, ParsesTokensAsTheLaunchersAndUsersWriteThem) {
    struct Case {
        const char16_t* text;
        LaunchSettings want;
    };
    // d holds the values that every key missing from a case keeps; each braced want lists its
    // fields in LaunchSettings order: server, cname, csid, uname, connection.
    const LaunchSettings d;  // defaults
    // Rules traced by these cases: empty tokens and tokens without '=' are skipped. A value runs
    // from the first '=' to the next ';', so csid=x=y gives x=y. An empty value replaces the
    // default. Keys must match exactly, so UNAME and " uname" with its leading space change
    // nothing. A later duplicate wins, and spaces inside a value are kept.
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
        // The trace names the failing case by cutting each char16_t to one byte, which reads
        // correctly for these ASCII inputs.
        SCOPED_TRACE(std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text)));
        EXPECT_EQ(got.server, c.want.server);
        EXPECT_EQ(got.cname, c.want.cname);
        EXPECT_EQ(got.csid, c.want.csid);
        EXPECT_EQ(got.uname, c.want.uname);
        EXPECT_EQ(got.connection, c.want.connection);
    }
}

// "nothing here" has no '=', so it is skipped like any such token and every field keeps its
// default.
TEST(CommandLine, DefaultsAreTheDemoConferenceOnTheLocalRelay) {
    const LaunchSettings s = parseCommandLine(u"nothing here");
    EXPECT_EQ(s.server, u"localhost:7780");
    EXPECT_EQ(s.cname, u"demo");
    EXPECT_EQ(s.csid, u"4806");
    EXPECT_EQ(s.uname, u"guest");
    EXPECT_EQ(s.connection, u"direct");
}

// The comparison is exact and case-sensitive, so "Proxy" and the empty text leave proxy mode off.
TEST(CommandLine, OnlyTheExactWordProxySelectsSystemProxyMode) {
    EXPECT_TRUE(session::isSystemProxyMode(u"proxy"));
    EXPECT_FALSE(session::isSystemProxyMode(u"Proxy"));
    EXPECT_FALSE(session::isSystemProxyMode(u"direct"));
    EXPECT_FALSE(session::isSystemProxyMode(u""));
}

// A parameter text that cannot be used for a join says why, instead of quietly joining the
// default conference with the defaults.
TEST(CommandLine, FaultsOfAParameterText) {
    using session::LaunchFault;
    struct Case {
        const char16_t* text;
        LaunchFault want;
    } cases[] = {
        {u"server=relay:7780;cname=weekly;csid=p;uname=Ann", LaunchFault::None},
        {u"uname=Ann", LaunchFault::None},                       // the rest keeps its defaults
        {u"server=relay;uname=Ann", LaunchFault::None},          // no port: 80
        {u"garbage", LaunchFault::NoKnownKey},
        {u"Server=relay:1;UNAME=x", LaunchFault::NoKnownKey},
        {u"server=relay:99999;uname=Ann", LaunchFault::BadServer},
        {u"server=relay:0;uname=Ann", LaunchFault::BadServer},
        {u"server=relay:77a;uname=Ann", LaunchFault::BadServer},
        {u"server=relay:;uname=Ann", LaunchFault::BadServer},
        {u"server=:7780;uname=Ann", LaunchFault::BadServer},
        {u"server=relay:7780;uname=", LaunchFault::BlankName},
        {u"server=relay:7780;uname=   ", LaunchFault::BlankName},
        {u"server=relay:7780;uname=\u3000", LaunchFault::BlankName},  // an ideographic space
        {u"server=tls://relay;uname=Ann", LaunchFault::None},
        {u"server=TLS://relay:8443;uname=Ann", LaunchFault::None},
        {u"server=tls://;uname=Ann", LaunchFault::BadServer},
        {u"server=tls://relay:99999;uname=Ann", LaunchFault::BadServer},
        {u"tlspin=AA", LaunchFault::BadPin},  // a known key on its own
        {u"server=tls://relay;uname=Ann;tlspin=AB:CD", LaunchFault::BadPin},
        // A pin on a plain link would look safe and protect nothing.
        {u"server=relay:7780;uname=Ann;tlspin=0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",
         LaunchFault::BadPin},
        {u"server=tls://relay;uname=Ann;tlspin=0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",
         LaunchFault::None},
    };
    // Worked cases: a port must be present after the colon and be digits in 1..65535, so 99999, 0,
    // 77a and an empty port give BadServer, while no colon at all means port 80. A host must not
    // be empty. A name made only of spaces, including U+3000, is BlankName. The tls scheme matches
    // in any case. A pin is refused on a plain server and in a short form such as AB:CD, while 64
    // hex digits on a tls server pass.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text)));
        EXPECT_EQ(session::checkLaunchText(c.text), c.want);
    }
}

TEST(CommandLine, APastedTextFillsOnlyTheKeysItHas) {
    LaunchSettings base;
    base.server = u"relay:1";
    base.csid = u"typed";
    // The text fills cname and uname only, so server and csid keep the base's typed values instead
    // of falling back to the defaults.
    const LaunchSettings s = parseCommandLine(u"cname=weekly;uname=Zoe", base);
    EXPECT_EQ(s.server, u"relay:1");
    EXPECT_EQ(s.csid, u"typed");
    EXPECT_EQ(s.cname, u"weekly");
    EXPECT_EQ(s.uname, u"Zoe");
}

// "tls://" names the relay's TLS port: the scheme is not part of the host, and the port
// defaults to 7443 instead of 80.
TEST(CommandLine, TlsServerTextSplitsIntoHostAndPort) {
    struct Case {
        const char16_t* server;
        bool tls;
        const char16_t* host;
        const char16_t* port;
    } cases[] = {
        {u"relay", false, u"relay", u"80"},
        {u"relay:7780", false, u"relay", u"7780"},
        {u"tls://relay", true, u"relay", u"7443"},
        {u"Tls://relay:8443", true, u"relay", u"8443"},
        {u"tls:/relay", false, u"tls", u"/relay"},  // not the scheme: a host "tls" with a bad port
    };
    // The scheme needs both slashes: tls:/relay is not TLS, so it splits at the colon into host
    // "tls" and a port "/relay" that is not digits.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.server, c.server + std::char_traits<char16_t>::length(c.server)));
        EXPECT_EQ(session::isTlsServer(c.server), c.tls);
        const session::HostPort hp = session::splitServerAddress(c.server);
        EXPECT_EQ(hp.host, c.host);
        EXPECT_EQ(hp.port, c.port);
    }
    const LaunchSettings s = parseCommandLine(u"server=tls://relay;tlspin=ab:cd");
    EXPECT_EQ(s.server, u"tls://relay");
    EXPECT_EQ(s.tlspin, u"ab:cd");
}
