#include <gtest/gtest.h>

#include <string>

#include "client/session/CommandLine.h"
#include "client/session/JoinLink.h"

using session::JoinLink;
using session::parseJoinLink;

namespace {

// Cuts each UTF-16 unit to one byte, which is enough for the ASCII messages and traces it is used
// on.
std::string narrow(std::u16string_view s) { return std::string(s.begin(), s.end()); }

}  // namespace

TEST(JoinLink, DecodesTheFourValuesAsTheMeetingPageEncodesThem) {
    struct Case {
        const char* link;
        JoinLink want;
    };
    // Traced: the scheme matches in any case and a slash may follow join. '+' decodes to a space
    // and %2B to a plus. Escapes decode after the split, so %3D and %26 stay inside csid. UTF-8
    // becomes UTF-16, with a surrogate pair beyond the BMP. Keys may come in any order, and a
    // fragment is dropped.
    const Case cases[] = {
        {"marivolte://join?server=relay.example:7780&cname=weekly&csid=p&uname=Ann",
         {u"relay.example:7780", u"weekly", u"p", u"Ann"}},
        // Percent escapes, "+" as a space, "=" and "&" inside values, UTF-8 beyond the BMP.
        {"MariVolte://join/?uname=Ann+Lee%2B1&csid=a%3Db%26c&cname=%E5%91%A8%E4%BC%9A&server=h:1",
         {u"h:1", u"\u5468\u4f1a", u"a=b&c", u"Ann Lee+1"}},
        {"marivolte://join?server=h&cname=c&csid=&uname=%F0%9F%98%80#fragment", {u"h", u"c", u"", u"\U0001F600"}},
        // Unknown keys and empty pairs are skipped.
        {"marivolte://join?&server=&cname=&csid=&uname=&connection=proxy&&", {u"", u"", u"", u""}},
    };
    // The last case shows that empty values are accepted as empty strings rather than refused.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        const auto got = parseJoinLink(c.link);
        ASSERT_TRUE(std::holds_alternative<JoinLink>(got)) << narrow(std::get<std::u16string>(got));
        const JoinLink& l = std::get<JoinLink>(got);
        EXPECT_EQ(l.server, c.want.server);
        EXPECT_EQ(l.cname, c.want.cname);
        EXPECT_EQ(l.csid, c.want.csid);
        EXPECT_EQ(l.uname, c.want.uname);
    }
}

TEST(JoinLink, RefusesWhatTheCommandLineCannotCarryWithAMessageNamingTheValue) {
    struct Case {
        std::string link;
        const char* mentions;
    };
    const std::string tail = "&cname=c&csid=i&uname=u";
    // ';' is refused because it separates tokens in the parameter text. The other cases refuse NUL
    // and newline, a short or non-hex escape, malformed UTF-8 or an encoded surrogate, a 260-unit
    // value, a repeated key, a missing uname, a wrong scheme or word after it, a link with no
    // query, and an overlong link.
    const Case cases[] = {
        {"marivolte://join?server=h" "&cname=c&csid=a%3Bb&uname=u", "csid contains \";\""},
        {"marivolte://join?server=h;x=y" + tail, "server contains \";\""},
        {"marivolte://join?server=h%0Aevil" + tail, "server contains a control character"},
        {"marivolte://join?server=h%00" + tail, "server contains a control character"},
        {"marivolte://join?server=h%4" + tail, "server has a bad percent escape"},
        {"marivolte://join?server=h%G1" + tail, "server has a bad percent escape"},
        {"marivolte://join?server=h%C3%28" + tail, "server is not UTF-8"},
        {"marivolte://join?server=h%ED%A0%80" + tail, "server is not UTF-8"},  // an encoded surrogate
        {"marivolte://join?server=" + std::string(260, 'x') + tail, "server is longer than 259"},
        {"marivolte://join?server=h&server=g" + tail, "gives server twice"},
        {"marivolte://join?server=h&cname=c&csid=i", "has no uname value"},
        {"marivolte://leave?server=h" + tail, "does not start with"},
        {"http://join?server=h" + tail, "does not start with"},
        {"marivolte://join", "does not start with"},
        {"marivolte://join?server=" + std::string(20000, 'x') + tail, "too long"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link.substr(0, 80));
        const auto got = parseJoinLink(c.link);
        ASSERT_TRUE(std::holds_alternative<std::u16string>(got));
        const std::string message = narrow(std::get<std::u16string>(got));
        // rfind from position 0 checks that the message starts with the fixed prefix.
        EXPECT_EQ(message.rfind("This meeting link cannot be used: ", 0), 0u) << message;
        EXPECT_NE(message.find(c.mentions), std::string::npos) << message;
    }
}

TEST(JoinLink, TheLimitCountsUtf16CodeUnits) {
    // 129 characters outside the BMP are 258 code units: accepted; one more is refused.
    std::string emoji;
    // Each escape decodes to one character outside the BMP, two UTF-16 units, so 129 of them plus
    // x make 259 units, while a 130th makes 260.
    for (int i = 0; i < 129; ++i) emoji += "%F0%9F%98%80";
    const std::string tail = "&cname=c&csid=i&server=s";
    EXPECT_TRUE(std::holds_alternative<JoinLink>(parseJoinLink("marivolte://join?uname=" + emoji + "x" + tail)));
    EXPECT_FALSE(std::holds_alternative<JoinLink>(parseJoinLink("marivolte://join?uname=" + emoji + "%F0%9F%98%80" + tail)));
}

TEST(JoinLink, ParameterTextGivesTheClientTheSameFourValues) {
    const JoinLink link{u"h:7780", u"a=b", u"", u"Ann Lee"};
    // Values are written in fixed order, unescaped. An empty csid still appears, and the '=' in
    // cname survives because parseCommandLine splits each token at its first '='.
    EXPECT_EQ(session::toParameterText(link), u"server=h:7780;cname=a=b;csid=;uname=Ann Lee");
    const session::LaunchSettings s = session::parseCommandLine(session::toParameterText(link));
    EXPECT_EQ(s.server, link.server);
    EXPECT_EQ(s.cname, link.cname);
    EXPECT_EQ(s.csid, link.csid);
    EXPECT_EQ(s.uname, link.uname);
}

// A link to a TLS relay carries tls:// in its server and may pin the certificate; the pin
// reaches the parameter text, and a link without one gives none.
TEST(JoinLink, CarriesTheTlsServerAndPinIntoTheParameterText) {
    const std::string pin = "AB:CD:EF";
    struct Case {
        std::string link;
        std::u16string text;
    } cases[] = {
        {"marivolte://join?server=tls%3A%2F%2Frelay.example&cname=c&csid=i&uname=u&tlspin=" + pin,
         u"server=tls://relay.example;cname=c;csid=i;uname=u;tlspin=AB:CD:EF"},
        {"marivolte://join?server=tls://relay:7443&cname=c&csid=i&uname=u",
         u"server=tls://relay:7443;cname=c;csid=i;uname=u"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        const auto got = parseJoinLink(c.link);
        ASSERT_TRUE(std::holds_alternative<JoinLink>(got)) << narrow(std::get<std::u16string>(got));
        EXPECT_EQ(session::toParameterText(std::get<JoinLink>(got)), c.text);
    }
    // A repeated tlspin is refused like any other repeated key, and the message names it.
    const auto twice = parseJoinLink("marivolte://join?server=tls://h&cname=c&csid=i&uname=u&tlspin=A&tlspin=B");
    ASSERT_TRUE(std::holds_alternative<std::u16string>(twice));
    EXPECT_NE(std::get<std::u16string>(twice).find(u"tlspin twice"), std::u16string::npos);
}
