// End-to-end tests of the relay against hostile participants and strangers: join floods,
// takeovers of a tunnel id from another address, forged chat senders, over-long names and
// lines, spellings of a conference name, heads that never end, partial frames over the
// budget and a frozen database. Each shows the sound behaviour and that the other members'
// chat keeps flowing. Also the program's arguments and a relay with four completion loops.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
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

const std::string kRefusedNoConference = "<M reason=\"Conference doesn&apos;t exist.\"/>\n";

class HardeningTest : public ::testing::Test {
protected:
    void SetUp() override {
        conf = uniqueName("hard");
        cname = u16(conf);
        putConference({conf, "t", "", "vv", "pp"});
        ASSERT_TRUE(relay.waitListening());
    }
    void TearDown() override { expectCleanStop(relay); }
    std::unique_ptr<Member> joined(const std::string& id, const std::string& name, const char16_t* csid = u"vv") {
        auto m = std::make_unique<Member>(relay.port(), u16(id), cname);
        EXPECT_FALSE(m->joinFully(cname, csid, u16(name)).empty()) << id << " was not admitted";
        return m;
    }
    static std::u16string line(int i) { return u"line " + wire::widen(std::to_string(i)); }
    // A sends n chat lines in one write; B must get every one, in order, with A's name.
    static void expectChatFlows(Member& a, Member& b, const std::u16string& aName, int n) {
        wire::Bytes burst;
        for (int i = 0; i < n; ++i) wire::appendFrame(burst, ul::ChatMessage, wire::buildChatMessage({aName, line(i)}));
        a.up.sendRaw(burst);
        for (int i = 0; i < n; ++i) {
            auto f = b.down.readFrameOfType(dl::ChatMessage, 20s);
            ASSERT_TRUE(f) << "line " << i << " of " << n << " did not arrive";
            auto got = wire::readChatMessage(f->text());
            EXPECT_EQ(got.msg, line(i));
            EXPECT_EQ(got.src, aName);
        }
    }
    RelayProcess relay;
    std::string conf;
    std::u16string cname;
};

TEST_F(HardeningTest, AJoinFloodSlowsOnlyTheFlooderAndEndsWithItsRefusal) {
    auto a = joined("fa:1", "A");
    auto b = joined("fb:1", "B");
    ASSERT_TRUE(a->down.readFrameOfType(dl::ParticipantJoined));

    // 500 joins for a conference that does not exist, in one write.
    Member flooder(relay.port(), u"flood:1", cname);
    wire::Bytes joins;
    for (int i = 0; i < 500; ++i)
        wire::appendFrame(joins, ul::JoinRequest, wire::buildJoinRequest({u"no such conference", u"x", u"f", u"2.0"}));
    flooder.up.sendRaw(joins);

    // The members chat through it, and a newcomer gets in.
    expectChatFlows(*a, *b, u"A", 300);
    auto c = joined("fc:1", "C");
    ASSERT_TRUE(b->down.readFrameOfType(dl::ParticipantJoined));

    // One join is served, refused, and both of the flooder's links are closed.
    auto refused = flooder.down.readFrame(10s);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->type, dl::JoinRefused);
    EXPECT_EQ(refused->utf8(), kRefusedNoConference);
    EXPECT_TRUE(flooder.down.closedByPeer(10s));
    EXPECT_TRUE(flooder.up.closedByPeer(10s));
}

TEST_F(HardeningTest, ManyJoinsAtOnceAreAllAnswered) {
    // Far more requests than the worker's queue used to keep: every joiner is admitted.
    constexpr int kJoiners = 150;
    std::vector<std::unique_ptr<Member>> members;
    for (int i = 0; i < kJoiners; ++i)
        members.push_back(std::make_unique<Member>(relay.port(), u"storm:" + wire::widen(std::to_string(i)), cname));
    for (int i = 0; i < kJoiners; ++i)
        members[static_cast<std::size_t>(i)]->up.sendFrame(
            ul::JoinRequest, wire::buildJoinRequest({cname, u"vv", u"m" + wire::widen(std::to_string(i)), u"2.0"}));
    int admitted = 0;
    for (auto& m : members) {
        auto f = m->down.readFrame(30s);
        if (f && f->type == dl::JoinAccepted) ++admitted;
    }
    EXPECT_EQ(admitted, kJoiners);
}

struct TakeoverCase {
    const char* what;
    const char* address;   // the attacker's source address
    bool viaDownlink;      // opens a downlink with the victim's id (else an uplink)
};

TEST_F(HardeningTest, ATunnelIdCannotBeTakenOverFromAnotherAddress) {
    auto p = joined("victim:1", "Presenter");
    auto v = joined("viewer:1", "Viewer");
    ASSERT_TRUE(p->down.readFrameOfType(dl::ParticipantJoined));
    p->up.sendFrame(ul::PresentRequest, wire::buildInfoMessage(wire::kPresentRequest));
    ASSERT_TRUE(p->down.readFrameOfType(dl::PresentGranted));
    ASSERT_TRUE(v->down.readFrameOfType(dl::PresenterChanged));

    const std::vector<TakeoverCase> cases = {
        {"uplink from another address", "127.0.0.2", false},
        {"downlink from another address", "127.0.0.3", true},
        {"extra uplink from the member's own address", "127.0.0.1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TunnelClient link(relay.port(), c.address);
        ASSERT_TRUE(link.connected());
        link.sendRaw(wire::greetingHead(c.viaDownlink ? u"wpsdln" : u"wpsuln", u"victim:1", u"any"));
        if (c.viaDownlink) {
            // Refused without a reply.
            EXPECT_TRUE(link.closedByPeer());
        } else {
            ASSERT_TRUE(link.readLinkReply());
            // A release, a request and a leave notice count only from the current uplink.
            link.sendFrame(ul::PresentEnd, wire::buildInfoMessage(wire::kPresentEnd));
            link.sendFrame(ul::PresentRequest, wire::buildInfoMessage(wire::kPresentRequest));
            link.sendFrame(ul::LeaveNotice, wire::buildLeaveNotice());
            if (std::string(c.address) != "127.0.0.1") {
                // A stranger's sharing frames are not the presenter's.
                link.sendRaw(wire::encodeBinaryFrame(196, 0, wire::asBytes("forged")));
            }
            link.sendRaw(std::string(5, '\0'));
            EXPECT_EQ(link.readExactly(5), std::string(5, '\0'));
            link.close();
        }
        EXPECT_TRUE(v->down.quiet(300ms));
        EXPECT_TRUE(p->down.quiet(100ms));
    }
    // The presenter is still a member and still holds the token.
    v->up.sendFrame(ul::PresentRequest, wire::buildInfoMessage(wire::kPresentRequest));
    auto denied = v->down.readFrame();
    ASSERT_TRUE(denied);
    EXPECT_EQ(denied->type, dl::PresentDenied);
    expectChatFlows(*p, *v, u"Presenter", 3);
}

TEST_F(HardeningTest, AnUplinkFromAnotherAddressBindsWhenTheCheckIsOff) {
    RelayProcess::Options o;
    o.extraServerCfg = "<linkAddressCheck>0</linkAddressCheck>\n";
    RelayProcess proxied(o);
    ASSERT_TRUE(proxied.waitListening());
    // Downlink and uplink through two addresses of a proxy farm.
    TunnelClient down(proxied.port(), "127.0.0.3");
    down.sendRaw(wire::greetingHead(u"wpsdln", u"farm:2", cname));
    ASSERT_TRUE(down.readLinkReply());
    TunnelClient up2(proxied.port(), "127.0.0.2");
    up2.sendRaw(wire::greetingHead(u"wpsuln", u"farm:2", cname));
    ASSERT_TRUE(up2.readLinkReply());
    up2.sendFrame(ul::JoinRequest, wire::buildJoinRequest({cname, u"vv", u"farmer", u"2.0"}));
    auto accepted = down.readFrame();
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->type, dl::JoinAccepted);
    // A second uplink for the live one is closed when addresses say nothing.
    TunnelClient intruder(proxied.port(), "127.0.0.4");
    intruder.sendRaw(wire::greetingHead(u"wpsuln", u"farm:2", cname));
    EXPECT_TRUE(intruder.closedByPeer());
    expectCleanStop(proxied);
}

TEST_F(HardeningTest, TheRelaySaysWhoSpeaks) {
    auto a = joined("src:a", "Ann");
    auto b = joined("src:b", "Bob");
    ASSERT_TRUE(a->down.readFrameOfType(dl::ParticipantJoined));
    for (const char16_t* src : {u"Bob", u"", u"Ann", u"Someone else"}) {
        SCOPED_TRACE(wire::utf16ToUtf8(src));
        a->up.sendFrame(ul::ChatMessage, wire::buildChatMessage({src, u"hello"}));
        auto f = b->down.readFrame();
        ASSERT_TRUE(f);
        EXPECT_EQ(f->utf8(), "<M src=\"Ann\" msg=\"hello\"/>\n");
    }
    // The history keeps the registered name too.
    auto c = std::make_unique<Member>(relay.port(), u"src:c", cname);
    auto frames = c->joinFully(cname, u"vv", u"Cid");
    ASSERT_EQ(frames.size(), 3u);
    for (const auto& l : wire::readChatHistory(frames[2].text())) EXPECT_EQ(l.src, u"Ann");
}

struct BoundsCase {
    const char* what;
    std::size_t nameLength, lineLength;
    bool admitted, delivered;
};

TEST_F(HardeningTest, NamesAndLinesStayWithinTheirBounds) {
    auto b = joined("bound:b", "B");
    const std::vector<BoundsCase> cases = {
        {"longest name and line", 255, 4095, true, true},
        {"line one over", 10, 4096, true, false},
        {"name one over", 256, 1, false, false},
    };
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::u16string name(c.nameLength, u'n');
        Member m(relay.port(), u"bound:" + wire::widen(std::to_string(i++)), cname);
        auto reply = m.join(cname, u"vv", name);
        ASSERT_TRUE(reply);
        if (!c.admitted) {
            EXPECT_EQ(reply->type, dl::JoinRefused);
            EXPECT_EQ(reply->utf8(), "<M reason=\"User name too long.\"/>\n");
            EXPECT_TRUE(m.down.closedByPeer());
            EXPECT_TRUE(b->down.quiet());
            continue;
        }
        EXPECT_EQ(reply->type, dl::JoinAccepted);
        ASSERT_TRUE(m.down.readFrameOfType(dl::ChatHistory));
        ASSERT_TRUE(b->down.readFrameOfType(dl::ParticipantJoined));
        std::u16string text(c.lineLength, u'&');
        m.up.sendFrame(ul::ChatMessage, wire::buildChatMessage({name, text}));
        if (c.delivered) {
            auto f = b->down.readFrame();
            ASSERT_TRUE(f);
            EXPECT_EQ(wire::readChatMessage(f->text()).msg, text);
        } else {
            EXPECT_TRUE(b->down.quiet());
        }
        m.down.close();
        ASSERT_TRUE(b->down.readFrameOfType(dl::ParticipantLeft));
    }
}

TEST_F(HardeningTest, EverySpellingThatSelectsTheRowMeetsInOneRoom) {
    const std::string name = "Weekly-" + conf;
    putConference({name, "weekly", "", "vv", "pp"});
    std::string lower = name;
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    Member a(relay.port(), u"spell:a", u16(name));
    ASSERT_FALSE(a.joinFully(u16(name), u"vv", u"A").empty());
    Member b(relay.port(), u"spell:b", u16(lower));
    auto frames = b.joinFully(u16(lower + " "), u"vv", u"B");
    ASSERT_GE(frames.size(), 2u);
    EXPECT_EQ(frames[1].utf8(), "<M>\n\t<u id=\"spell:a\" name=\"A\" tmpid=\"1\"/>\n"
                                "\t<u id=\"spell:b\" name=\"B\" tmpid=\"2\"/>\n</M>\n");
    auto notice = a.down.readFrame();
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->type, dl::ParticipantJoined);
}

TEST(HardeningLimitsTest, HalfHeadsAreClosedOldestFirstAndAfterTheirTimeOut) {
    RelayProcess::Options o;
    o.fileLimit = 160;  // 128 connections, of which at most 32 in their head
    RelayProcess relay(o);
    ASSERT_TRUE(relay.waitListening());
    const std::string conf = uniqueName("halfhead");
    putConference({conf, "t", "", "vv", "pp"});
    Member a(relay.port(), u"hh:a", u16(conf));
    ASSERT_FALSE(a.joinFully(u16(conf), u"vv", u"A").empty());
    Member b(relay.port(), u"hh:b", u16(conf));
    ASSERT_FALSE(b.joinFully(u16(conf), u"vv", u"B").empty());

    std::vector<std::unique_ptr<TunnelClient>> half;
    for (int i = 0; i < 60; ++i) {
        half.push_back(std::make_unique<TunnelClient>(relay.port()));
        half.back()->sendRaw("Marivolte\r\nwpsdln\r\nhalf:" + std::to_string(i));
    }
    // Beyond the cap the oldest go at once.
    EXPECT_TRUE(half.front()->closedByPeer(5s));
    // Members chat on, and a newcomer gets in.
    a.up.sendFrame(ul::ChatMessage, wire::buildChatMessage({u"A", u"still here"}));
    ASSERT_TRUE(b.down.readFrameOfType(dl::ChatMessage));
    Member c(relay.port(), u"hh:c", u16(conf));
    EXPECT_FALSE(c.joinFully(u16(conf), u"vv", u"C").empty());
    // The newest are closed once their head is over its time.
    EXPECT_TRUE(half.back()->closedByPeer(30s));
    expectCleanStop(relay);
}

TEST(HardeningLimitsTest, PartialFramesOverTheBudgetCloseTheConnectionThatGrowsThem) {
    RelayProcess::Options o;
    o.extraServerCfg = "<receiveBudgetMB>1</receiveBudgetMB>\n";
    RelayProcess relay(o);
    ASSERT_TRUE(relay.waitListening());
    const std::string conf = uniqueName("budget");
    putConference({conf, "t", "", "vv", "pp"});
    Member a(relay.port(), u"bu:a", u16(conf));
    ASSERT_FALSE(a.joinFully(u16(conf), u"vv", u"A").empty());
    Member b(relay.port(), u"bu:b", u16(conf));
    ASSERT_FALSE(b.joinFully(u16(conf), u"vv", u"B").empty());

    // Each link holds an unfinished frame of 60 000 bytes: 40 of them are over 1 MiB.
    std::string header(5, '\0');
    header[0] = 99;
    wire::writeUint32(reinterpret_cast<uint8_t*>(header.data()) + 1, 64 * 1024);
    std::vector<std::unique_ptr<TunnelClient>> links;
    for (int i = 0; i < 40; ++i) {
        links.push_back(std::make_unique<TunnelClient>(relay.port()));
        links.back()->sendRaw(wire::greetingHead(u"wpsuln", u"bu:x" + wire::widen(std::to_string(i)), u"c"));
        ASSERT_TRUE(links.back()->readLinkReply());
        links.back()->sendRaw(header + std::string(60000, 'x'));
    }
    int closed = 0;
    for (auto& l : links)
        if (l->closedByPeer(closed == 0 ? 5s : 200ms)) ++closed;
    EXPECT_GT(closed, 0);
    a.up.sendFrame(ul::ChatMessage, wire::buildChatMessage({u"A", u"still here"}));
    auto f = b.down.readFrameOfType(dl::ChatMessage);
    ASSERT_TRUE(f);
    expectCleanStop(relay);
    EXPECT_NE(relay.out().find("receive budget exceeded"), std::string::npos);
}

TEST(HardeningLimitsTest, AFrozenDatabaseDelaysJoinsOnlyAndTheRelayStillStops) {
    PrivateDatabase db;
    ASSERT_TRUE(db.ready());
    const std::string conf = "frozen";
    db.put({conf, "t", "", "vv", "pp"});
    RelayProcess::Options o;
    o.dbPort = db.port();
    RelayProcess relay(o);
    ASSERT_TRUE(relay.waitListening());
    Member a(relay.port(), u"fz:a", u16(conf));
    ASSERT_FALSE(a.joinFully(u16(conf), u"vv", u"A").empty());
    Member b(relay.port(), u"fz:b", u16(conf));
    ASSERT_FALSE(b.joinFully(u16(conf), u"vv", u"B").empty());
    ASSERT_TRUE(a.down.readFrameOfType(dl::ParticipantJoined));

    db.freeze();
    std::vector<std::unique_ptr<Member>> waiting;
    for (int i = 0; i < 6; ++i) {
        waiting.push_back(std::make_unique<Member>(relay.port(), u"fz:w" + wire::widen(std::to_string(i)), u16(conf)));
        waiting.back()->up.sendFrame(ul::JoinRequest, wire::buildJoinRequest({u16(conf), u"vv", u"w", u"2.0"}));
    }
    // Chat and leaves go on while the joins wait for the database.
    a.up.sendFrame(ul::ChatMessage, wire::buildChatMessage({u"A", u"during the freeze"}));
    auto chat = b.down.readFrame(2s);
    ASSERT_TRUE(chat);
    EXPECT_EQ(chat->utf8(), "<M src=\"A\" msg=\"during the freeze\"/>\n");
    // The waiting joins are refused once the lookup times out; their links stay open.
    auto refused = waiting.front()->down.readFrame(30s);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->utf8(), kRefusedNoConference);

    // Back again: the next join reconnects and is admitted.
    db.thaw();
    auto accepted = waiting.front()->join(u16(conf), u"vv", u"w");
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->type, dl::JoinAccepted);

    // Frozen again with joins waiting: the relay still ends in order on SIGTERM.
    db.freeze();
    Member late(relay.port(), u"fz:late", u16(conf));
    late.up.sendFrame(ul::JoinRequest, wire::buildJoinRequest({u16(conf), u"vv", u"late", u"2.0"}));
    std::this_thread::sleep_for(200ms);  // let the join reach the database
    expectCleanStop(relay);
    db.thaw();
    // One line for the outage, not one per refused join.
    std::string err = relay.err();
    std::size_t first = err.find("Could not open database: ");
    ASSERT_NE(first, std::string::npos) << err;
    EXPECT_EQ(err.find("Could not open database: ", first + 1), std::string::npos) << err;
}

}  // namespace
}  // namespace relaytest

namespace relaytest {
namespace {

// Runs the relay program with the arguments in a temporary folder; returns its exit code
// and what it wrote to standard error.
std::pair<int, std::string> runRelay(const std::vector<std::string>& args) {
    char tmpl[] = "/tmp/relaytest-args-XXXXXX";
    std::filesystem::path dir = mkdtemp(tmpl);
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(126);
        int err = open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int out = open("/dev/null", O_WRONLY);
        dup2(err, 2);
        dup2(out, 1);
        std::vector<char*> argv{const_cast<char*>("QvnServerWin")};
        for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(RELAY_PROGRAM, argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    std::ifstream f(dir / "stderr.txt");
    std::string err((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, err};
}

TEST(RelayArgumentsTest, BadArgumentsGetTheUsageAndExitStatus2) {
    struct Case {
        std::vector<std::string> args;
        int code;
    };
    const std::vector<Case> cases = {
        {{"--help"}, 0},
        {{"--bogus"}, 2},
        {{"--conf-threads"}, 2},
        {{"--conf-threads", "x"}, 2},
        {{"--conf-threads", "65"}, 2},
    };
    for (const auto& c : cases) {
        auto [code, err] = runRelay(c.args);
        EXPECT_EQ(code, c.code) << c.args[0];
        if (c.code == 2) EXPECT_NE(err.find("Usage: QvnServerWin"), std::string::npos) << err;
    }
}

TEST(RelayLoopsTest, MembersOfManyConferencesMeetAcrossFourLoops) {
    RelayProcess::Options o;
    o.extraServerCfg = "<confThreads>4</confThreads>\n";
    RelayProcess relay(o);
    ASSERT_TRUE(relay.waitListening());
    // Several conferences, so that heads are parsed on one loop and the links move to others;
    // a member whose greeting names another spelling may land elsewhere and still meets.
    for (int c = 0; c < 6; ++c) {
        SCOPED_TRACE(c);
        const std::string conf = uniqueName("loops") + "-" + std::to_string(c);
        putConference({conf, "t", "", "vv", "pp"});
        Member a(relay.port(), u16("lp:a" + std::to_string(c)), u16(conf));
        ASSERT_FALSE(a.joinFully(u16(conf), u"vv", u"A").empty());
        Member b(relay.port(), u16("lp:b" + std::to_string(c)), u16("other spelling " + std::to_string(c)));
        ASSERT_FALSE(b.joinFully(u16(conf), u"vv", u"B").empty());
        ASSERT_TRUE(a.down.readFrameOfType(wire::downlink::ParticipantJoined));
        a.up.sendRaw(wire::encodeBinaryFrame(206, 0, wire::asBytes("audio")));
        auto f = b.down.readFrame();
        ASSERT_TRUE(f);
        EXPECT_EQ(f->type, 206);
        EXPECT_EQ(f->payload, (wire::Bytes{0, 1, 'a', 'u', 'd', 'i', 'o'}));
        b.up.sendFrame(wire::uplink::ChatMessage, wire::buildChatMessage({u"B", u"hi"}));
        auto chat = a.down.readFrame();
        ASSERT_TRUE(chat);
        EXPECT_EQ(chat->utf8(), "<M src=\"B\" msg=\"hi\"/>\n");
    }
    expectCleanStop(relay);
}

}  // namespace
}  // namespace relaytest
