// Client sessions against the real relay and the real conference database.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "client/session/tests/e2e/Participant.h"
#include "relay/tests/RelayHarness.h"

using namespace sessiontest;
using namespace std::chrono_literals;

namespace {

// Each test gets its own relay process and a conference with a fresh unique name; the tests join
// with csid "pres" as presenter and "view" as viewer, matching the last two fields given to
// putConference in SetUp.
struct RelaySession : ::testing::Test {
    relaytest::RelayProcess relay;
    std::string name = relaytest::uniqueName("session");
    std::u16string cname = wire::utf8ToUtf16(name);

    void SetUp() override {
        // An ASSERT failing in SetUp ends the test before its body runs, and the relay's error
        // output is printed with the failure.
        ASSERT_TRUE(relay.waitListening()) << relay.err();
        relaytest::putConference({name, "Weekly review", "", "view", "pres"});
    }
    // Returns the participant already started; holding it in a unique_ptr lets a test make that
    // member go away by destroying it, as cy.reset() does later.
    std::unique_ptr<Participant> join(std::u16string_view csid, std::u16string_view uname) {
        auto p = std::make_unique<Participant>(relay.port(), cname, csid, uname);
        p->start();
        return p;
    }
};

}  // namespace

TEST_F(RelaySession, ThreeParticipantsJoinChatPassTheTokenAndExchangeFrames) {
    auto ann = join(u"pres", u"Ann");
    ASSERT_TRUE(ann->ui.waitFor("joined presenter Weekly review - Marivolte Meeting")) << ann->ui.dump();
    ASSERT_TRUE(ann->ui.waitFor("members 1:Ann"));
    // Ann chats while alone, so Bob seeing the line right after joining checks that the relay
    // replays earlier chat; the ampersand and quotes check that such characters arrive unchanged.
    ann->controller.sendChat(u"first & \"quoted\"");

    auto bob = join(u"view", u"Bob");
    ASSERT_TRUE(bob->ui.waitFor("joined viewer Weekly review - Marivolte Meeting")) << bob->ui.dump();
    ASSERT_TRUE(bob->ui.waitFor("members 1:Ann 2:Bob"));
    ASSERT_TRUE(bob->ui.waitFor("chat Ann: first & \"quoted\""));  // the history
    // Members are numbered in join order: Ann 1, Bob 2, Cy 3.
    ASSERT_TRUE(ann->ui.waitFor("added 2:Bob"));

    auto cy = join(u"view", u"Cy");
    ASSERT_TRUE(cy->ui.waitFor("members 1:Ann 2:Bob 3:Cy")) << cy->ui.dump();
    ASSERT_TRUE(ann->ui.waitFor("added 3:Cy"));
    ASSERT_TRUE(bob->ui.waitFor("added 3:Cy"));
    // The controller resolves a member number to the name it learned from the member list.
    EXPECT_EQ(bob->controller.userName(3), u"Cy");

    bob->controller.sendChat(u"hello from Bob");
    for (auto* p : {ann.get(), cy.get()}) EXPECT_TRUE(p->ui.waitFor("chat Bob: hello from Bob")) << p->ui.dump();

    // Ann takes the token; Bob is refused while she holds it.
    ann->controller.requestDesktopSharing();
    // The presenter's own UI reports the grant, while the others see only the presenter's member
    // number.
    ASSERT_TRUE(ann->ui.waitFor("presenting desktop=1 document=0"));
    ASSERT_TRUE(bob->ui.waitFor("presenter 1"));
    ASSERT_TRUE(cy->ui.waitFor("presenter 1"));
    // The request is refused here only because Ann still holds the token; after she ends sharing,
    // the same call from Bob succeeds.
    bob->controller.requestDesktopSharing();
    EXPECT_TRUE(bob->ui.waitFor("box Only one user can present document or desktop."));

    // Sharing chunks from the presenter, audio and video from the others.
    ann->sendFrames(211, 50, 8000);
    bob->sendFrames(206, 40, 134);
    cy->sendFrames(246, 30, 1200);
    EXPECT_TRUE(bob->parts.waitFrames(211, 1, 50));
    EXPECT_TRUE(cy->parts.waitFrames(211, 1, 50));
    EXPECT_TRUE(ann->parts.waitFrames(206, 2, 40));
    EXPECT_TRUE(cy->parts.waitFrames(206, 2, 40));
    EXPECT_TRUE(ann->parts.waitFrames(246, 3, 30));
    EXPECT_TRUE(bob->parts.waitFrames(246, 3, 30));
    // This is checked after the other receivers have already got all 50 frames, so a missing echo
    // is not just a late one.
    EXPECT_EQ(ann->parts.frames(211, 1), 0u);  // nobody hears himself
    for (auto* p : {ann.get(), bob.get(), cy.get()}) EXPECT_TRUE(p->parts.intact());

    // Ann gives the token back and Bob takes it.
    ann->controller.endDesktopSharing();
    // Both other members must see the token released before Bob asks, or his request could still
    // be refused.
    ASSERT_TRUE(bob->ui.waitFor("presenter ended"));
    ASSERT_TRUE(cy->ui.waitFor("presenter ended"));
    bob->controller.requestDesktopSharing();
    ASSERT_TRUE(bob->ui.waitFor("presenting desktop=1 document=0"));
    ASSERT_TRUE(ann->ui.waitFor("presenter 2"));

    // Cy leaves; a late joiner sees the presenter and the chat so far.
    cy.reset();
    EXPECT_TRUE(ann->ui.waitFor("removed 3:Cy"));
    EXPECT_TRUE(bob->ui.waitFor("removed 3:Cy"));
    auto dan = join(u"view", u"Dan");
    // Dan gets number 3 again, so the number Cy freed is handed out anew.
    ASSERT_TRUE(dan->ui.waitFor("members 1:Ann 2:Bob 3:Dan")) << dan->ui.dump();
    // A late joiner learns the current presenter and the earlier chat without anything being sent
    // again.
    EXPECT_TRUE(dan->ui.waitFor("presenter 2"));
    EXPECT_TRUE(dan->ui.waitFor("chat Bob: hello from Bob"));
    // The relay's error output must hold no "runtime error" report from the whole session.
    EXPECT_TRUE(relay.err().find("runtime error") == std::string::npos);
}

TEST_F(RelaySession, RefusedJoinsShowTheRelaysReason) {
    struct Case {
        std::u16string cname, csid;
        std::string box;
    };
    // First case: the right conference with an unknown csid. Second: a conference name that was
    // never stored.
    const Case cases[] = {
        {cname, u"wrong", "box Login Failed.\r\nReason: Wrong Password."},
        {cname + u"-missing", u"pres", "box Login Failed.\r\nReason: Conference doesn't exist."},
    };
    for (const auto& c : cases) {
        Participant p(relay.port(), c.cname, c.csid, u"Eve");
        p.start();
        ASSERT_TRUE(p.ui.waitFor("ended")) << p.ui.dump();
        // Exactly two lines: the refusal box and the end, with no joined or members line in
        // between.
        EXPECT_EQ(p.ui.lines(), (std::vector<std::string>{c.box, "ended"}));
        EXPECT_FALSE(p.controller.sessionStarted());
    }
}

// Stopping the relay after a successful join must show as a lost connection followed by the
// session ending.
TEST_F(RelaySession, RelayStoppedUnderAConnectedClientIsALostConnection) {
    auto ann = join(u"pres", u"Ann");
    ASSERT_TRUE(ann->ui.waitFor("members 1:Ann"));
    relay.stop();
    EXPECT_TRUE(ann->ui.waitFor("box Connection Failed: Connection lost.")) << ann->ui.dump();
    EXPECT_TRUE(ann->ui.waitFor("ended"));
}

TEST_F(RelaySession, AShortKeepAliveIntervalKeepsTheSessionWorking) {
    // Built by hand instead of with join() because the keep-alive interval has to be set before
    // start().
    auto ann = std::make_unique<Participant>(relay.port(), cname, u"pres", u"Ann");
    ann->controller.connection().setKeepAliveInterval(100ms);
    ann->start();
    ASSERT_TRUE(ann->ui.waitFor("members 1:Ann"));
    // At 100 ms per interval, one second covers about ten keep-alive rounds.
    std::this_thread::sleep_for(1s);  // several keep-alives each way, answered by the relay
    auto bob = join(u"view", u"Bob");
    ASSERT_TRUE(ann->ui.waitFor("added 2:Bob"));
    ann->controller.sendChat(u"still here");
    EXPECT_TRUE(bob->ui.waitFor("chat Ann: still here"));
    // has() checks right away without waiting: the session must not have ended at any point.
    EXPECT_FALSE(ann->ui.has("ended"));
}

namespace {

// Runs the bot; returns its exit status and standard output.
std::pair<int, std::string> runBot(const std::string& args) {
    // A relay silent for 1.5 s counts as lost (the product waits 90 s).
    const std::string command = "MARIVOLTE_LINK_SILENCE_MS=1500 " + std::string(BOT_PROGRAM) + " " + args;
    // popen runs the command through the shell, so the environment prefix and the quoting inside
    // args take effect; only standard output is captured, and standard error goes to the test's
    // own.
    FILE* out = popen(command.c_str(), "r");
    std::string text;
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, out)) > 0) text.append(buf, n);
    // pclose waits for the bot to exit; a bot killed by a signal is reported as status -1.
    const int status = pclose(out);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

}  // namespace

TEST_F(RelaySession, TheBotPrintsOneLinePerEvent) {
    // The single quote opened here is closed inside each bot's arguments, so the shell hands the
    // semicolon-separated settings over as one argument.
    const std::string base = "'server=127.0.0.1:" + std::to_string(relay.port()) + ";cname=" + name;
    std::pair<int, std::string> ann;
    // runBot blocks until the bot exits, so Ann's bot runs on its own thread while Bob's runs on
    // this one.
    std::thread first([&] {
        ann = runBot(base + ";csid=pres;uname=Ann' --after-members 2 --present --send 206:134:50 --stay 3");
    });
    // The head start lets Ann join first and be member 1, which the from= and number= lines below
    // rely on.
    std::this_thread::sleep_for(500ms);
    const auto bob = runBot(base + ";csid=view;uname=Bob' --say 'hi Ann' --send 211:8000:20 --stay 2");
    first.join();
    // An unknown csid is refused, with exit status 3 and exactly one output line.
    const auto refused = runBot(base + ";csid=nope;uname=Eve' --stay 5");

    EXPECT_EQ(ann.first, 0) << ann.second;
    EXPECT_NE(ann.second.find("joined role=presenter topic=Weekly review"), std::string::npos) << ann.second;
    EXPECT_NE(ann.second.find("member added number=2 name=Bob"), std::string::npos) << ann.second;
    EXPECT_NE(ann.second.find("chat src=Bob msg=hi Ann"), std::string::npos);
    EXPECT_NE(ann.second.find("present granted"), std::string::npos);
    EXPECT_NE(ann.second.find("frames first type=211 from=2 bytes=8000"), std::string::npos);
    EXPECT_NE(ann.second.find("member removed number=2 name=Bob"), std::string::npos);
    // Ann stays one second longer than Bob, so she sees him removed before her own last line.
    EXPECT_TRUE(ann.second.ends_with("left\n"));

    EXPECT_EQ(bob.first, 0) << bob.second;
    EXPECT_NE(bob.second.find("joined role=viewer"), std::string::npos) << bob.second;
    EXPECT_NE(bob.second.find("presenter set number=1"), std::string::npos) << bob.second;
    EXPECT_NE(bob.second.find("frames first type=206 from=1 bytes=134"), std::string::npos);

    EXPECT_EQ(refused.first, 3);
    EXPECT_EQ(refused.second, "refused reason=Wrong Password.\n");

    const auto help = runBot("--help");
    EXPECT_EQ(help.first, 0);
    EXPECT_NE(help.second.find("output lines:"), std::string::npos);
    EXPECT_EQ(runBot("'uname=x' --send 12:1:1 2>/dev/null").first, 2);  // not a binary type
}

// A relay that takes the connections but never answers (a frozen process: the kernel
// still accepts into the backlog) is reported as such, with the bot's own exit status,
// rather than as a normal leave.
TEST(BotJoin, AJoinNeverAnsweredHasItsOwnExitStatus) {
    // Listens on a port the kernel picks (sin_port left at zero) but never calls accept:
    // connections complete into the backlog of 8, and no data is ever sent.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(fd, 8), 0);
    socklen_t len = sizeof a;
    // Reads back the port the kernel assigned.
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    const auto r = runBot("'server=127.0.0.1:" + std::to_string(ntohs(a.sin_port)) +
                          ";cname=c;csid=p;uname=Ann' --join-timeout 1");
    close(fd);
    // A join timeout of one second gives exit status 5 and a single line.
    EXPECT_EQ(r.first, 5) << r.second;
    EXPECT_EQ(r.second, "join unanswered after=1\n");
}

// The real relay, frozen (SIGSTOP): the kernel still accepts the links, nothing answers.
// The bot gives up after the silence time (shortened here) and says where it tried.
TEST_F(RelaySession, AFrozenRelayIsNotWaitedForForEver) {
    // The stopped relay still has its listening socket, so the kernel accepts the bot's links
    // while nothing answers them.
    ASSERT_EQ(kill(relay.pid(), SIGSTOP), 0);
    const auto r = runBot("'server=127.0.0.1:" + std::to_string(relay.port()) + ";cname=" + name +
                          ";csid=pres;uname=Ann' --join-timeout 0");
    // Resumes the relay before the fixture's teardown.
    kill(relay.pid(), SIGCONT);
    EXPECT_EQ(r.first, 4) << r.second;
    EXPECT_EQ(r.second, "link failed text=Could not reach the server. | 127.0.0.1:" + std::to_string(relay.port()) +
                            ": the relay did not answer the greeting (closed, silent, or not a relay)\n");
}
