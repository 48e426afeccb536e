// End-to-end tests of the relay's conference logic against the real conference table: joins
// and their message order, refusals, participant numbers, chat history, the presenter token,
// binary routing, slow readers and the choices for duplicate joins and reused tunnel ids.
#include <thread>

#include <gtest/gtest.h>

#include "relay/tests/RelayHarness.h"
#include "wire/ControlMessages.h"
#include "wire/RequestHead.h"
#include "wire/TunnelFrame.h"
#include "wire/Utf.h"

namespace relaytest {
namespace {

namespace dl = wire::downlink;
namespace ul = wire::uplink;

// Each test gets a conference row under a fresh unique name and a relay process of its own, which
// must stop cleanly after the test.
class ConferenceTest : public ::testing::Test {
protected:
    void SetUp() override {
        conf = uniqueName("conf");
        cname = u16(conf);
        // The row holds name, topic, homepage, viewer password "vv" and presenter password "pp";
        // the topic's exact bytes are checked in the first test.
        putConference({conf, "R\xC3\xA9union \xE9\x80\xB1\xE5\xA0\xB1 \xF0\x9F\x93\x85", "http://example.org/r", "vv", "pp"});
        ASSERT_TRUE(relay.waitListening());
    }
    void TearDown() override { expectCleanStop(relay); }
    std::unique_ptr<Member> member(const std::string& id) {
        return std::make_unique<Member>(relay.port(), u16(id), cname);
    }
    std::unique_ptr<Member> joined(const std::string& id, const std::string& name, const char16_t* csid = u"vv") {
        auto m = member(id);
        auto frames = m->joinFully(cname, csid, u16(name));
        // EXPECT rather than ASSERT, so a refused join is reported and the member is still
        // returned.
        EXPECT_FALSE(frames.empty()) << id << " was not admitted";
        return m;
    }
    RelayProcess relay;
    std::string conf;
    std::u16string cname;
};

// Frame types only, so the order of a join's replies can be compared in one assertion.
std::vector<uint8_t> types(const std::vector<Frame>& frames) {
    std::vector<uint8_t> t;
    for (auto& f : frames) t.push_back(f.type);
    return t;
}

TEST_F(ConferenceTest, JoinRepliesComeInOrderWithExactTexts) {
    auto a = member("a:1");
    // Ann joins an empty conference with the presenter password: role presenter, a list holding
    // only itself with number 1, and an empty history.
    auto first = a->joinFully(cname, u"pp", u"Ann");
    ASSERT_EQ(types(first), (std::vector<uint8_t>{dl::JoinAccepted, dl::ParticipantList, dl::ChatHistory}));
    // The non-ASCII topic from the table arrives unchanged.
    EXPECT_EQ(first[0].utf8(),
              "<M sver=\"2.0\" topic=\"R\xC3\xA9union \xE9\x80\xB1\xE5\xA0\xB1 \xF0\x9F\x93\x85\" "
              "homepage=\"http://example.org/r\" role=\"presenter\"/>\n");
    EXPECT_EQ(first[1].utf8(), "<M>\n\t<u id=\"a:1\" name=\"Ann\" tmpid=\"1\"/>\n</M>\n");
    EXPECT_EQ(first[2].utf8(), "<M/>\n");

    // The token is free, so this request is granted; that makes B's join below include a
    // PresenterChanged frame.
    a->up.sendFrame(ul::PresentRequest, wire::buildInfoMessage(wire::kPresentRequest));
    auto granted = a->down.readFrame();
    ASSERT_TRUE(granted);
    EXPECT_EQ(granted->type, dl::PresentGranted);
    EXPECT_EQ(granted->utf8(), "<M info=\"PresentGranted\"/>\n");

    // A name holding & and a double quote travels unchanged (entity-encoded on the wire).
    auto b = member("b:1");
    auto second = b->joinFully(cname, u"vv", u"Bob \"the\" & co");
    ASSERT_EQ(types(second), (std::vector<uint8_t>{dl::JoinAccepted, dl::ParticipantList,
                                                   dl::PresenterChanged, dl::ChatHistory}));
    EXPECT_EQ(second[0].utf8(),
              "<M sver=\"2.0\" topic=\"R\xC3\xA9union \xE9\x80\xB1\xE5\xA0\xB1 \xF0\x9F\x93\x85\" "
              "homepage=\"http://example.org/r\" role=\"viewer\"/>\n");
    EXPECT_EQ(second[1].utf8(),
              "<M>\n\t<u id=\"a:1\" name=\"Ann\" tmpid=\"1\"/>\n"
              "\t<u id=\"b:1\" name=\"Bob &quot;the&quot; &amp; co\" tmpid=\"2\"/>\n</M>\n");
    EXPECT_EQ(second[2].utf8(), "<M info=\"1\"/>\n");
    // Parsing the list back restores the name, so the entities decode to the original text.
    EXPECT_EQ(wire::readParticipantList(second[1].text())[1].name, u"Bob \"the\" & co");

    auto joinedNotice = a->down.readFrame();
    ASSERT_TRUE(joinedNotice);
    EXPECT_EQ(joinedNotice->type, dl::ParticipantJoined);
    EXPECT_EQ(joinedNotice->utf8(), "<M id=\"b:1\" name=\"Bob &quot;the&quot; &amp; co\" tmpid=\"2\"/>\n");
    // Ann gets exactly one notice for Bob's join and nothing else.
    EXPECT_TRUE(a->down.quiet());
}

struct PasswordCase {
    const char* what;
    Row row;
    const char16_t* cname;  // nullptr: the row's name
    const char16_t* csid;
    std::string reply;      // exact text of the first reply
};

// Each case stores its own row under a suffixed name and joins with a new tunnel id, pw:0, pw:1
// and so on, so earlier cases leave nothing behind.
TEST_F(ConferenceTest, ThePasswordDecidesTheRoleOrTheRefusal) {
    const std::string n = conf;
    const std::string accepted = "<M sver=\"2.0\" topic=\"t\" homepage=\"\" role=\"";
    // In the NULL case the empty password matches the empty texts the columns read as, and the
    // presenter role wins as in the first case; the last two cases check that a quote in the name
    // is matched literally both ways.
    const std::vector<PasswordCase> cases = {
        {"presenter password wins over an equal viewer password", {n + "-same", "t", "", "same", "same"},
         nullptr, u"same", accepted + "presenter\"/>\n"},
        {"viewer password", {n + "-v", "t", "", "vpw", "ppw"}, nullptr, u"vpw", accepted + "viewer\"/>\n"},
        {"wrong password", {n + "-w", "t", "", "vpw", "ppw"}, nullptr, u"nope",
         "<M reason=\"Wrong Password.\"/>\n"},
        {"NULL columns read as empty texts", {n + "-null", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
         nullptr, u"", "<M sver=\"2.0\" topic=\"\" homepage=\"\" role=\"presenter\"/>\n"},
        {"a name the table does not hold", {n + "-x", "t", "", "a", "b"}, u"no such conference", u"a",
         "<M reason=\"Conference doesn&apos;t exist.\"/>\n"},
        {"a quote in the name selects nothing else", {n + "-q", "t", "", "a", "b"}, u"x' OR '1'='1", u"a",
         "<M reason=\"Conference doesn&apos;t exist.\"/>\n"},
        {"a row whose name holds a quote is found", {n + "-O'Brien's", "t", "", "a", "b"}, nullptr, u"a",
         accepted + "viewer\"/>\n"},
    };
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        putConference(c.row);
        Member m(relay.port(), u"pw:" + wire::widen(std::to_string(i++)), u16(c.row.name));
        auto reply = m.join(c.cname ? std::u16string(c.cname) : u16(c.row.name), c.csid, u"x");
        ASSERT_TRUE(reply);
        // A reply holding a reason attribute is a refusal; any other is an acceptance.
        EXPECT_EQ(reply->type, c.reply.find("reason") != std::string::npos ? dl::JoinRefused : dl::JoinAccepted);
        EXPECT_EQ(reply->utf8(), c.reply);
    }
}

// A and B get numbers 1 and 2; after A leaves, C takes 1, the smallest free number, and the list,
// in number order, puts C before B.
TEST_F(ConferenceTest, NumbersAreTheSmallestFreeAndReused) {
    auto a = joined("a:2", "A");
    auto b = joined("b:2", "B");
    ASSERT_TRUE(a->down.readFrameOfType(dl::ParticipantJoined));
    a->down.close();  // A's link is lost
    auto left = b->down.readFrame();
    ASSERT_TRUE(left);
    EXPECT_EQ(left->type, dl::ParticipantLeft);
    EXPECT_EQ(left->utf8(), "<M id=\"a:2\"/>\n");
    a->up.close();  // the second lost link changes nothing more
    EXPECT_TRUE(b->down.quiet());

    auto c = member("c:2");
    auto frames = c->joinFully(cname, u"vv", u"C");
    ASSERT_GE(frames.size(), 2u);
    EXPECT_EQ(frames[1].utf8(),
              "<M>\n\t<u id=\"c:2\" name=\"C\" tmpid=\"1\"/>\n\t<u id=\"b:2\" name=\"B\" tmpid=\"2\"/>\n</M>\n");
    auto joinedNotice = b->down.readFrame();
    ASSERT_TRUE(joinedNotice);
    // B's notice carries the reused number 1.
    EXPECT_EQ(joinedNotice->utf8(), "<M id=\"c:2\" name=\"C\" tmpid=\"1\"/>\n");
}

// 102 lines go out, one more than the history holds, so exactly the first line must be dropped.
TEST_F(ConferenceTest, ChatHistoryKeepsTheLast101LinesAndEndsWithTheConference) {
    auto a = joined("a:3", "A");
    auto b = joined("b:3", "B");
    ASSERT_TRUE(a->down.readFrameOfType(dl::ParticipantJoined));
    // Long lines, so that the history is far larger than one send buffer.
    auto line = [](int i) { return u"line " + wire::widen(std::to_string(i)) + u" " + std::u16string(400, u'&'); };
    // Each line holds at least 400 characters, so 101 of them give a ChatHistory payload far above
    // the 16384 bytes checked below.
    for (int i = 1; i <= 102; ++i) a->up.sendFrame(ul::ChatMessage, wire::buildChatMessage({u"A", line(i)}));
    for (int i = 1; i <= 102; ++i) {
        auto f = b->down.readFrame();
        ASSERT_TRUE(f) << i;
        ASSERT_EQ(f->type, dl::ChatMessage);
        EXPECT_EQ(wire::readChatMessage(f->text()).msg, line(i));
    }
    EXPECT_TRUE(a->down.quiet());  // the sender does not get its own line

    auto c = member("c:3");
    auto frames = c->joinFully(cname, u"vv", u"C");
    ASSERT_EQ(types(frames), (std::vector<uint8_t>{dl::JoinAccepted, dl::ParticipantList, dl::ChatHistory}));
    EXPECT_GT(frames[2].payload.size(), 16384u);
    auto history = wire::readChatHistory(frames[2].text());
    ASSERT_EQ(history.size(), 101u);
    EXPECT_EQ(history.front().msg, line(2));
    EXPECT_EQ(history.back().msg, line(102));
    EXPECT_EQ(history.front().src, u"A");

    // Everyone leaves; C sees A and B go, so their leaves have run before C's.
    a.reset();
    b.reset();
    // Two ParticipantLeft notices must reach C before it leaves in turn.
    ASSERT_TRUE(c->down.readFrameOfType(dl::ParticipantLeft));
    ASSERT_TRUE(c->down.readFrameOfType(dl::ParticipantLeft));
    // O joins while C is still a member, so the conference lives on and O is the one to see C
    // leave.
    auto observer = joined("o:3", "O");  // queued after C's leave below? no: C is still in
    ASSERT_TRUE(c->down.readFrameOfType(dl::ParticipantJoined));
    c.reset();
    ASSERT_TRUE(observer->down.readFrameOfType(dl::ParticipantLeft));
    observer.reset();
    // The observer's leave was the last; a later join starts a new conference. Give the worker
    // the time to run that leave: the join below is queued behind it only if it arrives later.
    std::this_thread::sleep_for(300ms);
    auto d = member("d:3");
    frames = d->joinFully(cname, u"vv", u"D");
    // Exactly three frames: D is alone with number 1, nobody holds the token, and the old
    // conference's history is gone.
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[1].utf8(), "<M>\n\t<u id=\"d:3\" name=\"D\" tmpid=\"1\"/>\n</M>\n");
    EXPECT_EQ(frames[2].utf8(), "<M/>\n");
}

// Walks the token through a grant, denials to a requester and to the holder, a release by a
// non-holder, a new grant, and a release by the loss of the holder's downlink.
TEST_F(ConferenceTest, PresenterTokenIsGrantedDeniedAndReleased) {
    auto a = joined("a:4", "A");
    auto b = joined("b:4", "B");
    ASSERT_TRUE(a->down.readFrameOfType(dl::ParticipantJoined));
    // request and release send over the member's uplink; expect reads the next frame of its
    // downlink and checks type and exact text.
    auto request = [](Member& m) { m.up.sendFrame(ul::PresentRequest, wire::buildInfoMessage(wire::kPresentRequest)); };
    auto release = [](Member& m) { m.up.sendFrame(ul::PresentEnd, wire::buildInfoMessage(wire::kPresentEnd)); };
    auto expect = [](Member& m, uint8_t type, const std::string& text) {
        auto f = m.down.readFrame();
        ASSERT_TRUE(f);
        EXPECT_EQ(f->type, type);
        EXPECT_EQ(f->utf8(), text);
    };

    request(*a);
    // B learns of the new holder, number 1; the order between B's and A's frames is not checked,
    // as they travel on separate connections.
    expect(*b, dl::PresenterChanged, "<M info=\"1\"/>\n");
    expect(*a, dl::PresentGranted, "<M info=\"PresentGranted\"/>\n");
    request(*b);
    expect(*b, dl::PresentDenied, "<M info=\"PresentDenied\"/>\n");
    request(*a);  // the holder itself is denied as well
    expect(*a, dl::PresentDenied, "<M info=\"PresentDenied\"/>\n");

    release(*b);  // by a member that does not hold it: released all the same
    expect(*a, dl::PresentEnd, "<M info=\"PresentEnd\"/>\n");
    // The member that released gets no PresentEnd of its own.
    EXPECT_TRUE(b->down.quiet());
    request(*b);
    // PresenterChanged now carries B's number, 2.
    expect(*a, dl::PresenterChanged, "<M info=\"2\"/>\n");
    expect(*b, dl::PresentGranted, "<M info=\"PresentGranted\"/>\n");

    // The holder's downlink is lost: PresentEnd, then ParticipantLeft, and the token is free.
    b->down.close();
    expect(*a, dl::PresentEnd, "<M info=\"PresentEnd\"/>\n");
    expect(*a, dl::ParticipantLeft, "<M id=\"b:4\"/>\n");
    // The token freed by the loss is granted to A at once.
    request(*a);
    expect(*a, dl::PresentGranted, "<M info=\"PresentGranted\"/>\n");
}

// A binary uplink frame names a destination number; each delivered copy carries the sender's
// number instead, as two big-endian bytes ahead of the data: member 3 sending "hello" yields 0, 3
// and then the five bytes.
TEST_F(ConferenceTest, BinaryFramesAreRoutedWithTheSendersNumber) {
    auto m1 = joined("m:1", "one");
    auto m2 = joined("m:2", "two");
    auto m3 = joined("m:3", "three");
    ASSERT_TRUE(m1->down.readFrameOfType(dl::ParticipantJoined));
    ASSERT_TRUE(m1->down.readFrameOfType(dl::ParticipantJoined));
    ASSERT_TRUE(m2->down.readFrameOfType(dl::ParticipantJoined));
    const wire::Bytes data = {'h', 'e', 'l', 'l', 'o'};
    const wire::Bytes fromThree = {0, 3, 'h', 'e', 'l', 'l', 'o'};
    struct Case {
        const char* what;
        uint16_t dest;
        std::vector<Member*> receivers;
    };
    // Destination 0 reaches every member but the sender, a number nobody holds reaches nobody, and
    // the sender's own number reaches the sender.
    const std::vector<Case> cases = {
        {"to 0: every other member", 0, {m1.get(), m2.get()}},
        {"to 1: only member 1", 1, {m1.get()}},
        {"to a number nobody has", 5, {}},
        {"to the sender's own number", 3, {m3.get()}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        m3->up.sendRaw(wire::encodeBinaryFrame(246, c.dest, data));
        for (Member* m : c.receivers) {
            auto f = m->down.readFrame();
            ASSERT_TRUE(f);
            EXPECT_EQ(f->type, 246);
            EXPECT_EQ(f->payload, fromThree);
        }
        // 150 ms of silence on all three downlinks shows that no copy went anywhere else.
        for (Member* m : {m1.get(), m2.get(), m3.get()}) EXPECT_TRUE(m->down.quiet(150ms));
    }
    // The largest binary frame the relay forwards goes out whole.
    wire::Bytes big(wire::kMaxBinaryPayload - 2);
    // A byte pattern of i * 7 modulo 256, so a shifted or cut-off copy does not compare equal.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
    m1->up.sendRaw(wire::encodeBinaryFrame(198, 2, big));
    auto f = m2->down.readFrame();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->type, 198);
    ASSERT_EQ(f->payload.size(), wire::kMaxBinaryPayload);
    // The two number bytes make the copy exactly kMaxBinaryPayload long, and they name sender 1.
    EXPECT_EQ(wire::readUint16(f->payload.data()), 1);
    EXPECT_TRUE(std::equal(big.begin(), big.end(), f->payload.begin() + 2));
}

// The stalled member reads nothing while the sender floods the conference; the relay must drop it,
// which the sender sees as ParticipantLeft.
TEST_F(ConferenceTest, AMemberThatDoesNotReadIsDisconnected) {
    auto sender = joined("s:5", "sender");
    auto stalled = joined("z:5", "stalled");  // never reads its downlink from here on
    ASSERT_TRUE(sender->down.readFrameOfType(dl::ParticipantJoined));
    wire::Bytes chunk(8192, 0x5a);
    bool gone = false;
    // Far more than the socket buffers and the relay's per-connection bound together.
    for (int i = 0; i < 8000 && !gone; ++i) {
        // Up to 8000 chunks of 8192 bytes, 65,536,000 bytes in all, each to destination 0 so the
        // stalled member gets a copy.
        sender->up.sendRaw(wire::encodeBinaryFrame(196, 0, chunk));
        if (i % 64 == 0) {
            // Every 64th chunk the sender's downlink is polled without waiting, so the loop stops
            // soon after the leave notice comes.
            if (auto f = sender->down.readFrame(0ms)) gone = f->type == dl::ParticipantLeft;
        }
    }
    if (!gone) {
        // If the loop ran to its end first, the notice may still come within 10 s.
        auto f = sender->down.readFrameOfType(dl::ParticipantLeft, 10s);
        gone = f.has_value();
    }
    EXPECT_TRUE(gone);
    // The conference goes on for the others.
    auto third = joined("t:5", "third");
    auto f = sender->down.readFrameOfType(dl::ParticipantJoined);
    ASSERT_TRUE(f);
    // Number 2 is free again after the stalled member's removal, so the newcomer takes it.
    EXPECT_EQ(f->utf8(), "<M id=\"t:5\" name=\"third\" tmpid=\"2\"/>\n");
}

TEST_F(ConferenceTest, ASecondJoinRequestOfAMemberIsIgnored) {
    auto a = joined("a:6", "A");
    // The same uplink asks again with the presenter password and another name.
    a->up.sendFrame(ul::JoinRequest, wire::buildJoinRequest({cname, u"pp", u"A again", u"2.0"}));
    EXPECT_TRUE(a->down.quiet(500ms));
    auto b = member("b:6");
    auto frames = b->joinFully(cname, u"vv", u"B");
    ASSERT_GE(frames.size(), 2u);
    // The list still shows A with its first name and number, so the second request changed
    // nothing.
    EXPECT_EQ(frames[1].utf8(),
              "<M>\n\t<u id=\"a:6\" name=\"A\" tmpid=\"1\"/>\n\t<u id=\"b:6\" name=\"B\" tmpid=\"2\"/>\n</M>\n");
}

// Two live records share one tunnel id; each keeps its own number, name and links.
TEST_F(ConferenceTest, ADownlinkReusingALiveMembersTunnelIdMakesASeparateRecord) {
    auto first = joined("dup:7", "first");
    auto second = member("dup:7");  // a new downlink and uplink under the same tunnel id
    auto frames = second->joinFully(cname, u"vv", u"second");
    ASSERT_GE(frames.size(), 2u);
    EXPECT_EQ(frames[1].utf8(), "<M>\n\t<u id=\"dup:7\" name=\"first\" tmpid=\"1\"/>\n"
                                "\t<u id=\"dup:7\" name=\"second\" tmpid=\"2\"/>\n</M>\n");
    ASSERT_TRUE(first->down.readFrameOfType(dl::ParticipantJoined));
    // Both records keep working over their own links.
    first->up.sendFrame(ul::ChatMessage, wire::buildChatMessage({u"first", u"one"}));
    auto chat = second->down.readFrame();
    ASSERT_TRUE(chat);
    EXPECT_EQ(chat->utf8(), "<M src=\"first\" msg=\"one\"/>\n");
    second->up.sendFrame(ul::ChatMessage, wire::buildChatMessage({u"second", u"two"}));
    chat = first->down.readFrame();
    ASSERT_TRUE(chat);
    EXPECT_EQ(chat->utf8(), "<M src=\"second\" msg=\"two\"/>\n");

    // The newer one leaves; the older stays a member with its number.
    second.reset();
    ASSERT_TRUE(first->down.readFrameOfType(dl::ParticipantLeft));
    auto third = member("x:7");
    frames = third->joinFully(cname, u"vv", u"third");
    ASSERT_GE(frames.size(), 2u);
    // The first record still has number 1, and the newcomer takes 2, the number second held.
    EXPECT_EQ(frames[1].utf8(), "<M>\n\t<u id=\"dup:7\" name=\"first\" tmpid=\"1\"/>\n"
                                "\t<u id=\"x:7\" name=\"third\" tmpid=\"2\"/>\n</M>\n");
}

// A new client sends a link greeting for tunnel id r:8 and gets a link reply; chat over it and
// over A's original uplink both reach B, and losing the original uplink afterwards still makes B
// see A leave.
TEST_F(ConferenceTest, AnUplinkReplacedByANewerOneKeepsWorking) {
    auto a = joined("r:8", "A");
    auto b = joined("s:8", "B");
    ASSERT_TRUE(a->down.readFrameOfType(dl::ParticipantJoined));
    TunnelClient newer(relay.port());
    newer.sendRaw(wire::greetingHead(u"wpsuln", u"r:8", cname));
    ASSERT_TRUE(newer.readLinkReply());
    for (TunnelClient* up : {&newer, &a->up}) {
        up->sendFrame(ul::ChatMessage, wire::buildChatMessage({u"A", u"via uplink"}));
        auto chat = b->down.readFrame();
        ASSERT_TRUE(chat);
        EXPECT_EQ(chat->type, dl::ChatMessage);
    }
    // A direct uplink's loss still ends the membership, replaced or not.
    a->up.close();
    auto left = b->down.readFrame();
    ASSERT_TRUE(left);
    // The leave notice names the tunnel id only.
    EXPECT_EQ(left->utf8(), "<M id=\"r:8\"/>\n");
}

}  // namespace
}  // namespace relaytest
