/*
 * Exercises the relay's reading of a connection's opening head and the client's writing of it.
 * findHeadEnd finds the first CR LF CR LF, and parseRequestHead sorts the bytes before it into
 * greeting, HTTP, CONNECT or unknown form. For greeting and HTTP heads it fills in a request
 * holding the link word, tunnel id and conference name. greetingHead, tunnelPath and
 * connectRequest must produce byte-exact text, and percentEncode and percentDecode are checked
 * against each other. A head built either way must parse to the same tunnel id and conference
 * name.
 */
#include <gtest/gtest.h>

#include "wire/RequestHead.h"
#include "wire/Utf.h"

namespace wire {
namespace {

// The head as the relay sees it: the bytes before the first CR LF CR LF.
ParsedHead parseWhole(std::string_view text) {
    // findHeadEnd gives the offset where CR LF CR LF starts, so the parsed head leaves out its
    // terminator. EXPECT rather than ASSERT lets a missing terminator still reach the parser,
    // since substr(0, npos) takes the whole text.
    const std::size_t end = findHeadEnd(text);
    EXPECT_NE(end, std::string_view::npos) << text;
    return parseRequestHead(text.substr(0, end));
}

// When bound is false, parsing must yield no request, and the three expected values are left empty
// and never compared.
struct HeadCase {
    const char* label;
    std::string text;
    HeadForm form;
    bool bound;
    std::u16string linkWord, tunnelId, conference;
};

TEST(RequestHead, RecognisesFormsAndTakesTheValues) {
    // At 256 characters this is one past the 255 limit that the over-length cases name.
    const std::string tooLong(256, 'x');
    // Greetings take the three non-empty lines after the first and ignore any extra lines; a lone
    // LF or CR also separates lines. HTTP heads take the first three path components after percent
    // and plus decoding, drop the query, and skip empty components. CONNECT and unknown heads, and
    // heads with too few values, give a form but no request. The first line is compared with case.
    const HeadCase cases[] = {
        {"greeting", "Marivolte\r\nwpsdln\r\n1234:127.0.0.1\r\ndemo\r\n\r\n", HeadForm::Greeting, true,
         u"wpsdln", u"1234:127.0.0.1", u"demo"},
        {"greeting with extra lines uses lines two to four",
         "Marivolte\r\nwpsuln\r\nid\r\nconf\r\nextra\r\n\r\n", HeadForm::Greeting, true, u"wpsuln", u"id", u"conf"},
        {"greeting with blank lines between values", "Marivolte\r\n\nwpsdln\n\nid\rconf\r\n\r\n",
         HeadForm::Greeting, true, u"wpsdln", u"id", u"conf"},
        {"greeting in UTF-8", "Marivolte\r\nwpsdln\r\n-5:127.0.0.1\r\n\xE4\xBC\x9A\xE8\xAE\xAE r\xC3\xA9union\r\n\r\n",
         HeadForm::Greeting, true, u"wpsdln", u"-5:127.0.0.1", u"\u4F1A\u8BAE r\u00E9union"},
        {"greeting with three lines", "Marivolte\r\nwpsdln\r\nid\r\n\r\n", HeadForm::Greeting, false, u"", u"", u""},
        {"greeting value over 255 characters", "Marivolte\r\nwpsdln\r\nid\r\n" + tooLong + "\r\n\r\n",
         HeadForm::Greeting, false, u"", u"", u""},
        {"GET with percent id and query",
         "GET /wpsdln/1234%003A127%002E0%002E0%002E1/demo?x=1 HTTP/1.1\r\nHost: relay\r\nContent-Length: 9\r\n\r\n",
         HeadForm::Http, true, u"wpsdln", u"1234:127.0.0.1", u"demo"},
        {"POST uplink with plus for space", "POST /wpsuln/id/weekly+review HTTP/1.1\r\n\r\n", HeadForm::Http, true,
         u"wpsuln", u"id", u"weekly review"},
        {"repeated slashes", "GET //wpsdln//1234%003A127%002E0%002E0%002E1//demo// HTTP/1.0\r\n\r\n",
         HeadForm::Http, true, u"wpsdln", u"1234:127.0.0.1", u"demo"},
        {"GET path with two components", "GET /wpsdln/id HTTP/1.1\r\n\r\n", HeadForm::Http, false, u"", u"", u""},
        {"GET without target", "GET\r\n\r\n", HeadForm::Http, false, u"", u"", u""},
        {"GET component over 255 bytes", "GET /wpsdln/id/" + tooLong + " HTTP/1.1\r\n\r\n", HeadForm::Http, false,
         u"", u"", u""},
        {"CONNECT", "CONNECT relay:7780 HTTP/1.0\r\nUser-agent: Mozilla/4.0\r\n\r\n", HeadForm::Connect, false,
         u"", u"", u""},
        {"unknown form", "OPTIONS /wpsdln/id/demo HTTP/1.1\r\n\r\n", HeadForm::Unknown, false, u"", u"", u""},
        {"product word in other case", "marivolte\r\nwpsdln\r\nid\r\ndemo\r\n\r\n", HeadForm::Unknown, false,
         u"", u"", u""},
    };
    for (const auto& c : cases) {
        const ParsedHead parsed = parseWhole(c.text);
        EXPECT_EQ(parsed.form, c.form) << c.label;
        // ASSERT ends the test here, so the request is never dereferenced when it is absent.
        ASSERT_EQ(parsed.request.has_value(), c.bound) << c.label;
        if (!c.bound) continue;
        EXPECT_EQ(parsed.request->linkWord, c.linkWord) << c.label;
        EXPECT_EQ(parsed.request->tunnelId, c.tunnelId) << c.label;
        EXPECT_EQ(parsed.request->conferenceName, c.conference) << c.label;
    }
}

// Each direction has two accepted words, and matching is exact: a change of case, a trailing space
// or an empty word gives None.
TEST(RequestHead, LinkWordsAreExactAndCaseSensitive) {
    EXPECT_EQ(linkKindOf(u"wpsdln"), LinkKind::Downlink);
    EXPECT_EQ(linkKindOf(u"wpimd"), LinkKind::Downlink);
    EXPECT_EQ(linkKindOf(u"wpsuln"), LinkKind::Uplink);
    EXPECT_EQ(linkKindOf(u"wpimu"), LinkKind::Uplink);
    EXPECT_EQ(linkKindOf(u"WPSDLN"), LinkKind::None);
    EXPECT_EQ(linkKindOf(u"wpsdln "), LinkKind::None);
    EXPECT_EQ(linkKindOf(u""), LinkKind::None);
}

// The result is the index of the first CR LF CR LF: "ab" followed by the terminator gives 2, a
// text that starts with it gives 0, and single CR LFs alone give npos. Bytes after the terminator,
// such as frame data, are not looked at.
TEST(RequestHead, HeadEndIsTheFirstBlankLine) {
    EXPECT_EQ(findHeadEnd("Marivolte\r\nwpsdln\r\n"), std::string_view::npos);
    EXPECT_EQ(findHeadEnd("ab\r\n\r\n\x00\x01"), 2u);
    EXPECT_EQ(findHeadEnd("\r\n\r\n\r\n\r\n"), 0u);
}

// The greeting writes values as UTF-8 (é becomes C3 A9). tunnelPath percent-encodes each
// component, so ':' becomes %003A, '=' becomes %003D and space becomes '+'. connectRequest adds
// the Proxy-authorization line only when its credential argument is non-empty.
TEST(RequestHead, ClientHeadsAreByteExact) {
    EXPECT_EQ(greetingHead(kDownlinkWord, u"1234:127.0.0.1", u"demo"),
              "Marivolte\r\nwpsdln\r\n1234:127.0.0.1\r\ndemo\r\n\r\n");
    EXPECT_EQ(greetingHead(kUplinkWord, u"1:127.0.0.1", u"r\u00E9union"),
              "Marivolte\r\nwpsuln\r\n1:127.0.0.1\r\nr\xC3\xA9union\r\n\r\n");
    EXPECT_EQ(tunnelPath(kDownlinkWord, u"1234:127.0.0.1", u"a=b c"),
              "/wpsdln/1234%003A127%002E0%002E0%002E1/a%003Db+c");
    EXPECT_EQ(connectRequest(u"relay.example", u"7780", u""),
              "CONNECT relay.example:7780 HTTP/1.0\r\nUser-agent: Mozilla/4.0\r\n\r\n");
    EXPECT_EQ(connectRequest(u"relay.example", u"80", u"Basic dTpw"),
              "CONNECT relay.example:80 HTTP/1.0\r\nUser-agent: Mozilla/4.0\r\nProxy-authorization: Basic dTpw\r\n\r\n");
    // The length of kLinkReply is pinned so that any change to the reply text shows up here.
    EXPECT_EQ(kLinkReply.size(), 102u);
    EXPECT_EQ(kConnectReply, "HTTP/1.0 200 OK\r\n\r\n");
}

// Letters and digits pass through, and space, tab, CR and LF each become '+'. Every other UTF-16
// unit becomes '%' and four upper-case hex digits, so a character outside the BMP becomes two
// units, D83D and DE00. Decoding turns '+' back into a space, so only the case that holds tab, CR
// and LF does not round-trip: "a b\tc\r\n" encodes to "a+b+c++", which decodes to "a b c  ".
TEST(PercentForm, EncodesAsTheRelayDecodes) {
    struct Case {
        std::u16string text;
        std::string encoded;
    } cases[] = {
        {u"1234:127.0.0.1", "1234%003A127%002E0%002E0%002E1"},
        {u"AZaz09", "AZaz09"},
        {u"a b\tc\r\n", "a+b+c++"},
        {u"%+", "%0025%002B"},
        {u"\u00E9\u00FF", "%00E9%00FF"},
        {u"\u4F1A\u8BAE", "%4F1A%8BAE"},
        {u"\U0001F600", "%D83D%DE00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(percentEncode(c.text), c.encoded);
        const std::u16string expectedBack = c.text.find_first_of(u"\t\r\n") == std::u16string::npos
                                                ? c.text
                                                : std::u16string(u"a b c  ");
        EXPECT_EQ(percentDecode(c.encoded), expectedBack) << c.encoded;
    }
}

// The decoder never fails. A sequence that is cut short or holds a non-hex digit is copied
// literally, and bytes outside an escape become 8-bit UTF-16 units.
TEST(PercentForm, DecoderToleratesWhatItDoesNotExpect) {
    struct Case {
        std::string component;
        std::u16string decoded;
    } cases[] = {
        {"%xy41", u"A"},        // the two leading characters are skipped when not hex
        {"%0041", u"A"},
        {"%0061%0062", u"ab"},
        {"%00e9", u"\u00E9"},   // lower-case digits too
        {"%004", u"%004"},      // cut short: copied, nothing read past the end
        {"%", u"%"},
        {"%00G1", u"%00G1"},    // not a digit: copied
        {"\xE9", u"\u00E9"},    // raw bytes are 8-bit characters
    };
    for (const auto& c : cases) EXPECT_EQ(percentDecode(c.component), c.decoded) << c.component;
}

// The name mixes CJK, accented letters, a space and '&'. It reaches the relay once as UTF-8 in a
// greeting and once percent-encoded in a POST path, and both routes must give the same tunnel id
// and conference name as the input.
TEST(PercentForm, HttpHeadGivesTheSameKeyAsTheGreeting) {
    const std::u16string id = u"-1723:127.0.0.1";
    const std::u16string name = u"\u4F1A\u8BAE \u00E9t\u00E9 & co";
    const auto viaGreeting = parseWhole(greetingHead(kUplinkWord, id, name));
    const auto viaPost = parseWhole("POST " + tunnelPath(kUplinkWord, id, name) + " HTTP/1.1\r\n\r\n");
    // ASSERT stops before either optional request is dereferenced if one parse came back unbound.
    ASSERT_TRUE(viaGreeting.request && viaPost.request);
    EXPECT_EQ(viaGreeting.request->tunnelId, viaPost.request->tunnelId);
    EXPECT_EQ(viaGreeting.request->conferenceName, viaPost.request->conferenceName);
    EXPECT_EQ(viaPost.request->conferenceName, name);
}

}  // namespace
}  // namespace wire
