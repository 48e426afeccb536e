/*
 * Pins the control message wire format. Builders are checked byte for byte against hand-written
 * UTF-16LE text, and each reader must return the values put into its builder. Hand-written inputs
 * then show that names match without regard to case and that list readers keep document order and
 * skip other children. Broken text must read as empty values, while a list cut off before its end
 * tag still yields the members that were read whole.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wire/ControlMessages.h"
#include "wire/Utf.h"

namespace wire {
namespace {

// Test literals are spelled in UTF-8 so the non-ASCII cases stay readable; this turns them into
// the UTF-16 that builders and readers use.
std::u16string w(std::string_view utf8) { return utf8ToUtf16(utf8); }

// The expected payload: each UTF-16 code unit of the text, low byte first.
Bytes le(std::string_view utf8) {
    Bytes out;
    for (char16_t c : utf8ToUtf16(utf8)) {
        // ë (U+00EB) gives EB 00 and 张 (U+5F20) gives 20 5F, so only characters above U+00FF have
        // a nonzero high byte.
        out.push_back(static_cast<uint8_t>(c & 0xFF));
        out.push_back(static_cast<uint8_t>(c >> 8));
    }
    return out;
}

std::u16string textOf(const Bytes& payload) { return utf16leToText(payload); }

// The second name needs & and " encoded, and the third holds a character above Latin-1, so the
// member cases cover both entities and two-byte code units.
const std::vector<ParticipantInfo> kThreeMembers = {
    {u"1000:127.0.0.1", u"Ann", u"1"},
    {u"2000:127.0.0.1", u"Tom & \"Jerry\"", u"2"},
    {u"3000:127.0.0.1", w("Zo\xC3\xAB \xE5\xBC\xA0"), u"3"},  // Zoë 张
};

// The second line needs three entities, for <, & and ', while the first needs none.
const std::vector<ChatLine> kTwoLines = {
    {u"Ann", u"hello"},
    {u"Bob", u"a<b & 'c'"},
};

// The expected bytes are written by hand rather than through le, so this case also checks le
// itself: no byte-order mark, each ASCII character followed by a zero byte, and a closing LF.
TEST(ControlMessages, OnePayloadSpelledOutByteByByte) {
    const Bytes expected = {'<', 0, 'M', 0, ' ', 0, 'i', 0, 'n', 0, 'f', 0, 'o', 0, '=', 0,
                            '"', 0, '3', 0, '"', 0, '/', 0, '>', 0, '\n', 0};
    EXPECT_EQ(buildInfoMessage(u"3"), expected);
}

// The rows show the rules builders keep: attributes in field order, an empty value still written
// as name="", all five entities encoded, and non-ASCII written as itself. Single messages are one
// self-closing line, and lists put one tab before each child, collapsing to "<M/>" when empty.
TEST(ControlMessages, BuildersWriteTheExactPayload) {
    const struct {
        const char* label;
        Bytes payload;
        std::string text;
    } cases[] = {
        {"JoinRequest",
         buildJoinRequest({u"Weekly", u"pw", u"Ann", std::u16string(kProtocolVersion)}),
         "<M cname=\"Weekly\" csid=\"pw\" uname=\"Ann\" cver=\"2.0\"/>\n"},
        {"JoinRequest with & and \" in the name",
         buildJoinRequest({u"R&D", u"p\"w", u"Tom & \"Jerry\"", u"2.0"}),
         "<M cname=\"R&amp;D\" csid=\"p&quot;w\" uname=\"Tom &amp; &quot;Jerry&quot;\" cver=\"2.0\"/>\n"},
        {"LeaveNotice", buildLeaveNotice(), "<M reason=\"normal\"/>\n"},
        {"ChatMessage", buildChatMessage({u"Ann", u"Hi <all> & 'you'"}),
         "<M src=\"Ann\" msg=\"Hi &lt;all&gt; &amp; &apos;you&apos;\"/>\n"},
        {"ChatMessage non-ASCII", buildChatMessage({w("Zo\xC3\xAB"), w("\xE4\xBD\xA0\xE5\xA5\xBD")}),
         "<M src=\"Zo\xC3\xAB\" msg=\"\xE4\xBD\xA0\xE5\xA5\xBD\"/>\n"},
        {"PresentRequest", buildInfoMessage(kPresentRequest), "<M info=\"PresentRequest\"/>\n"},
        {"PresentEnd", buildInfoMessage(kPresentEnd), "<M info=\"PresentEnd\"/>\n"},
        {"PresentGranted", buildInfoMessage(kPresentGranted), "<M info=\"PresentGranted\"/>\n"},
        {"PresentDenied", buildInfoMessage(kPresentDenied), "<M info=\"PresentDenied\"/>\n"},
        {"PresenterChanged", buildInfoMessage(u"12"), "<M info=\"12\"/>\n"},
        {"JoinAccepted viewer",
         buildJoinAccepted({u"2.0", u"Weekly review", u"", std::u16string(kRoleViewer)}),
         "<M sver=\"2.0\" topic=\"Weekly review\" homepage=\"\" role=\"viewer\"/>\n"},
        {"JoinAccepted presenter",
         buildJoinAccepted({u"2.0", u"Q&A", u"http://x/?a=1&b=2", std::u16string(kRolePresenter)}),
         "<M sver=\"2.0\" topic=\"Q&amp;A\" homepage=\"http://x/?a=1&amp;b=2\" role=\"presenter\"/>\n"},
        {"JoinRefused no conference", buildJoinRefused(kReasonNoConference),
         "<M reason=\"Conference doesn&apos;t exist.\"/>\n"},
        {"JoinRefused wrong password", buildJoinRefused(kReasonWrongPassword),
         "<M reason=\"Wrong Password.\"/>\n"},
        {"ParticipantJoined", buildParticipantJoined(kThreeMembers[1]),
         "<M id=\"2000:127.0.0.1\" name=\"Tom &amp; &quot;Jerry&quot;\" tmpid=\"2\"/>\n"},
        {"ParticipantLeft", buildParticipantLeft(u"2000:127.0.0.1"),
         "<M id=\"2000:127.0.0.1\"/>\n"},
        {"ParticipantList of three", buildParticipantList(kThreeMembers),
         "<M>\n"
         "\t<u id=\"1000:127.0.0.1\" name=\"Ann\" tmpid=\"1\"/>\n"
         "\t<u id=\"2000:127.0.0.1\" name=\"Tom &amp; &quot;Jerry&quot;\" tmpid=\"2\"/>\n"
         "\t<u id=\"3000:127.0.0.1\" name=\"Zo\xC3\xAB \xE5\xBC\xA0\" tmpid=\"3\"/>\n"
         "</M>\n"},
        {"ParticipantList empty", buildParticipantList({}), "<M/>\n"},
        {"ChatHistory", buildChatHistory(kTwoLines),
         "<M>\n"
         "\t<m src=\"Ann\" msg=\"hello\"/>\n"
         "\t<m src=\"Bob\" msg=\"a&lt;b &amp; &apos;c&apos;\"/>\n"
         "</M>\n"},
        {"ChatHistory of a conference without chat", buildChatHistory({}), "<M/>\n"},
    };
    // On mismatch, the payload is printed decoded as UTF-8, which reads far more easily than a
    // byte vector.
    for (const auto& c : cases) {
        EXPECT_EQ(c.payload, le(c.text)) << c.label << "\n got: " << utf16ToUtf8(textOf(c.payload));
    }
}

// Together these values carry <, >, ', " and &, so every entity the builders encode must decode
// back on read.
TEST(ControlMessages, ReadersGetBackWhatBuildersWrote) {
    const JoinRequestMsg join{u"R&D <team>", u"p\"w'", u"Tom & \"Jerry\"", u"2.0"};
    const JoinRequestMsg joinBack = readJoinRequest(textOf(buildJoinRequest(join)));
    EXPECT_EQ(joinBack.cname, join.cname);
    EXPECT_EQ(joinBack.csid, join.csid);
    EXPECT_EQ(joinBack.uname, join.uname);
    EXPECT_EQ(joinBack.cver, join.cver);

    const JoinAcceptedMsg accepted{u"2.0", u"Weekly review", u"", u"presenter"};
    const JoinAcceptedMsg acceptedBack = readJoinAccepted(textOf(buildJoinAccepted(accepted)));
    EXPECT_EQ(acceptedBack.sver, accepted.sver);
    EXPECT_EQ(acceptedBack.topic, accepted.topic);
    EXPECT_EQ(acceptedBack.homepage, accepted.homepage);
    EXPECT_EQ(acceptedBack.role, accepted.role);

    const ChatLine chatBack = readChatMessage(textOf(buildChatMessage(kTwoLines[1])));
    EXPECT_EQ(chatBack.src, kTwoLines[1].src);
    EXPECT_EQ(chatBack.msg, kTwoLines[1].msg);

    // Single-attribute messages must read back the exact constants they were built from, including
    // a reason that contains an apostrophe.
    EXPECT_EQ(readInfo(textOf(buildInfoMessage(kPresentDenied))), kPresentDenied);
    EXPECT_EQ(readReason(textOf(buildJoinRefused(kReasonNoConference))), kReasonNoConference);
    EXPECT_EQ(readReason(textOf(buildLeaveNotice())), kLeaveReasonNormal);
    EXPECT_EQ(readParticipantLeft(textOf(buildParticipantLeft(u"7:127.0.0.1"))), u"7:127.0.0.1");

    const ParticipantInfo joined = readParticipant(textOf(buildParticipantJoined(kThreeMembers[2])));
    EXPECT_EQ(joined.id, kThreeMembers[2].id);
    EXPECT_EQ(joined.name, kThreeMembers[2].name);
    EXPECT_EQ(joined.tmpid, kThreeMembers[2].tmpid);

    const auto members = readParticipantList(textOf(buildParticipantList(kThreeMembers)));
    ASSERT_EQ(members.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(members[i].id, kThreeMembers[i].id) << i;
        EXPECT_EQ(members[i].name, kThreeMembers[i].name) << i;
        EXPECT_EQ(members[i].tmpid, kThreeMembers[i].tmpid) << i;
    }

    const auto lines = readChatHistory(textOf(buildChatHistory(kTwoLines)));
    ASSERT_EQ(lines.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(lines[i].src, kTwoLines[i].src) << i;
        EXPECT_EQ(lines[i].msg, kTwoLines[i].msg) << i;
    }
    // An empty history is written as "<M/>", and reading it must give no lines.
    EXPECT_TRUE(readChatHistory(textOf(buildChatHistory({}))).empty());
}

// Attribute names are matched without regard to case, so upper-case and mixed-case names fill the
// same fields as the lower-case ones builders write.
TEST(ControlMessages, ReadersMatchAttributeNamesWithoutRegardToCase) {
    const JoinRequestMsg m =
        readJoinRequest(u"<M CNAME=\"demo\" Csid=\"pw\" UNAME=\"Ann\" CVER=\"2.0\"/>\n");
    EXPECT_EQ(m.cname, u"demo");
    EXPECT_EQ(m.csid, u"pw");
    EXPECT_EQ(m.uname, u"Ann");
    EXPECT_EQ(m.cver, u"2.0");
    EXPECT_EQ(readInfo(u"<M INFO=\"PresentEnd\"/>"), u"PresentEnd");
}

// Among a u with an end tag, an unrelated x, a line break and an upper-case U, only the two u
// elements count, in document order, so b comes before a.
TEST(ControlMessages, ListReadersTakeOnlyTheirChildrenInDocumentOrder) {
    const auto members = readParticipantList(
        u"<M><u id=\"b\" name=\"B\" tmpid=\"2\"></u><x id=\"no\"/>\n<U ID=\"a\" NAME=\"A\" TMPID=\"1\"/></M>");
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members[0].id, u"b");
    EXPECT_EQ(members[1].id, u"a");
    EXPECT_EQ(members[1].tmpid, u"1");

    // m and M both count and u is skipped; the second line has no msg attribute and is kept with
    // empty text.
    const auto lines = readChatHistory(u"<M><m src=\"s\" msg=\"1\"/><u/><M src=\"t\"/></M>");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].msg, u"1");
    EXPECT_EQ(lines[1].src, u"t");
    EXPECT_EQ(lines[1].msg, u"");
}

// The inputs are empty text, an unknown entity, an end tag naming no open element, text stopping
// inside a tag, and a noncharacter with an unpaired surrogate before a bare "<". Every reader must
// return empty values for each.
TEST(ControlMessages, MessagesThatDoNotParseReadAsEmptyValues) {
    const std::u16string broken[] = {
        u"",
        u"<M cname=\"&bogus;\" csid=\"pw\"/>",
        u"<M cname=\"x\"></X></M>",
        u"<M cname=",
        std::u16string(u"\uFFFF") + char16_t(0xD800) + u" garbage <",
    };
    for (const std::u16string& text : broken) {
        const JoinRequestMsg m = readJoinRequest(text);
        EXPECT_TRUE(m.cname.empty() && m.csid.empty() && m.uname.empty() && m.cver.empty())
            << utf16ToUtf8(text);
        EXPECT_TRUE(readParticipantList(text).empty()) << utf16ToUtf8(text);
        EXPECT_TRUE(readChatHistory(text).empty()) << utf16ToUtf8(text);
        EXPECT_TRUE(readInfo(text).empty()) << utf16ToUtf8(text);
    }
    // A payload cut off inside the list still yields the members read whole before the cut.
    const Bytes full = buildParticipantList(kThreeMembers);
    const std::u16string cut = textOf(full).substr(0, textOf(full).find(u"\t<u id=\"3000"));
    const auto members = readParticipantList(cut);
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members[1].tmpid, u"2");
}

}  // namespace
}  // namespace wire
