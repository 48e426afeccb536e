// The tunnel connection's bytes on the wire and its listener calls, against a scripted far
// end over real loopback sockets.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include "client/session/ServerConnection.h"
#include "client/session/tests/RecordingUi.h"
#include "client/session/tests/ScriptedPeer.h"
#include "wire/RequestHead.h"
#include "wire/TunnelFrame.h"
#include "wire/Utf.h"

using namespace session;
using namespace sessiontest;
using namespace std::chrono_literals;

namespace {

// Records listener calls as lines, as the controller would receive them.
class RecordingListener : public GroupServerListener, public P2PListener {
public:
    void downLinkFailed(const StatusRecord& s) override { add("failed " + wire::utf16ToUtf8(s.text)); }
    void confJoined(const StatusRecord& s) override { add("joined [" + wire::utf16ToUtf8(s.text) + "]"); }
    void afterConfJoined(const StatusRecord&) override { add("after"); }
    void confJoinDenied(const StatusRecord& s) override { add("denied " + wire::utf16ToUtf8(s.text)); }
    void confLeaved(const StatusRecord&) override { add("left"); }
    void statusReceived(const StatusRecord& s) override {
        add("status " + std::to_string(s.type) + " " + wire::utf16ToUtf8(s.text));
    }
    void dataReceived(const PacketRecord& p) override {
        std::string line = "data " + std::to_string(p.type) + " from " + std::to_string(p.sender) + ":";
        for (uint8_t b : p.data()) line += " " + std::to_string(b);
        add(line);
    }
    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    bool waitCount(std::size_t n, std::chrono::milliseconds timeout = 5s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return lines_.size() >= n; });
    }

private:
    void add(std::string line) {
        std::lock_guard lock(mutex_);
        lines_.push_back(std::move(line));
        changed_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
};

std::string frame(uint8_t type, std::string_view payload) {
    const wire::Bytes f = wire::encodeFrame(type, wire::asBytes(payload));
    return std::string(f.begin(), f.end());
}

std::string utf16le(std::u16string_view text) {
    const wire::Bytes b = wire::textToUtf16le(text);
    return std::string(b.begin(), b.end());
}

const std::string kReply(wire::kLinkReply);
const std::string kKeepAlive(5, '\0');

struct Link : ::testing::Test {
    ScriptedPeer relay;
    RecordingListener listener;
    RecordingUi ui;
    std::unique_ptr<ServerConnection> conn = std::make_unique<ServerConnection>();

    void SetUp() override {
        conn->setIdentity({wire::widen("127.0.0.1:" + std::to_string(relay.port())), u"room 1", u"pw", u"Ann", u"direct"});
        conn->setGroupListener(&listener);
        conn->setPeerListener(&listener);
        conn->setUi(&ui);
        conn->setProxy(u"", 0);  // no discovery: these tests script the relay itself
    }
    std::string greeting(std::u16string_view word) {
        return "Marivolte\r\n" + wire::utf16ToUtf8(word) + "\r\n" + wire::utf16ToUtf8(conn->tunnelId()) + "\r\nroom 1";
    }
    // Accepts the downlink, answers it, accepts and answers the uplink.
    std::pair<PeerConnection, PeerConnection> connectBoth(std::string afterReply = {}) {
        auto down = relay.accept();
        EXPECT_TRUE(down);
        EXPECT_EQ(down->readHead(), greeting(wire::kDownlinkWord));
        down->send(kReply + afterReply);
        auto up = relay.accept();
        EXPECT_TRUE(up);
        EXPECT_EQ(up->readHead(), greeting(wire::kUplinkWord));
        up->send(kReply);
        return {std::move(*down), std::move(*up)};
    }
};

}  // namespace

TEST_F(Link, TunnelIdIsANumberColonLoopbackAndDiffersPerConnection) {
    const std::string id = wire::utf16ToUtf8(conn->tunnelId());
    ASSERT_TRUE(id.ends_with(":127.0.0.1")) << id;
    EXPECT_NO_THROW((void)std::stol(id.substr(0, id.find(':'))));
    ServerConnection other;
    EXPECT_NE(other.tunnelId(), conn->tunnelId());
}

// Programs started together (clients reconnecting on the same back-off) must not share an id:
// the relay would take one's downlink for the other's and never answer one of the joins.
TEST(TunnelId, ProcessesReleasedInTheSameInstantGetDistinctIds) {
    constexpr int kChildren = 8;
    int go[2], results[2];
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(results), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < kChildren; ++i) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            char c;
            ssize_t n = read(go[0], &c, 1);  // all children wait, then make their id at once
            const std::string id = wire::utf16ToUtf8(ServerConnection().tunnelId()) + "\n";
            n = write(results[1], id.data(), id.size());
            _exit(n > 0 ? 0 : 1);
        }
        children.push_back(pid);
    }
    close(go[0]);
    close(results[1]);
    const std::string release(kChildren, 'x');
    ASSERT_EQ(write(go[1], release.data(), release.size()), kChildren);
    close(go[1]);
    std::string all;
    char buf[512];
    for (ssize_t n; (n = read(results[0], buf, sizeof buf)) > 0;) all.append(buf, std::size_t(n));
    close(results[0]);
    for (pid_t pid : children) waitpid(pid, nullptr, 0);
    std::set<std::string> ids;
    std::istringstream lines(all);
    for (std::string line; std::getline(lines, line);) ids.insert(line);
    EXPECT_EQ(ids.size(), std::size_t(kChildren)) << all;
}

TEST_F(Link, FramesAfterTheReplyHeadAndSplitFramesAreDispatchedInOrder) {
    ASSERT_TRUE(conn->start());
    // Reply head and five frames in one segment: a zero-length join accepted, a keep-alive,
    // a type 100 that is never dispatched, a status and a binary frame.
    auto [down, up] = connectBoth(frame(1, "") + kKeepAlive + frame(100, "xx") +
                                  frame(5, utf16le(u"<M/>\n")) + frame(206, std::string("\x01\x02\x09", 3)));
    // A frame split into single bytes.
    const std::string split = frame(2, utf16le(u"no"));
    for (char ch : split) {
        down.send(std::string(1, ch));
        std::this_thread::sleep_for(2ms);
    }
    down.send(frame(3, "") + frame(200, std::string("\x00\x07", 2)) + frame(201, "x"));
    ASSERT_TRUE(listener.waitCount(7));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(listener.lines(), (std::vector<std::string>{"joined []", "after", "status 5 <M/>\n",
                                                          "data 206 from 258: 9", "denied no", "left",
                                                          "data 200 from 7:"}));

    // What the queue holds goes out as frames, each whole.
    conn->queue().appendText(4, u"hi");
    const uint8_t data[] = {1, 2, 3};
    conn->queue().appendData(211, 0, data);
    EXPECT_EQ(up.readExactly(9), frame(4, utf16le(u"hi")));
    EXPECT_EQ(up.readExactly(10), frame(211, std::string("\x00\x00\x01\x02\x03", 5)));
}

TEST_F(Link, IdleLinksGetKeepAlivesAfterTheInterval) {
    conn->setKeepAliveInterval(150ms);
    ASSERT_TRUE(conn->start());
    auto [down, up] = connectBoth();
    // Nothing queued: the uplink sends an empty type-0 frame; the downlink has been silent
    // for longer than the interval, so a keep-alive goes out on it too.
    EXPECT_EQ(up.readExactly(5, 3s), kKeepAlive);
    EXPECT_EQ(down.readExactly(5, 3s), kKeepAlive);
    EXPECT_EQ(up.readExactly(5, 3s), kKeepAlive);
    EXPECT_TRUE(listener.lines().empty());  // keep-alives are not failures
}

TEST_F(Link, ADownlinkThatKeepsTalkingGetsNoKeepAlive) {
    conn->setKeepAliveInterval(300ms);
    ASSERT_TRUE(conn->start());
    auto [down, up] = connectBoth();
    for (int i = 0; i < 12; ++i) {  // traffic every 50 ms, well inside the interval
        down.send(kKeepAlive);
        conn->queue().appendText(4, u"x");
        ASSERT_EQ(up.readExactly(7), frame(4, utf16le(u"x")));
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(down.readExactly(1, 50ms), "");
}

TEST_F(Link, AFrameOverTheBoundEndsTheLinkAsLost) {
    conn->setMaxFramePayload(1000);
    ASSERT_TRUE(conn->start());
    auto [down, up] = connectBoth(frame(7, std::string(1000, 'a')));
    down.send(std::string("\x07\x00\x00\x03\xE9", 5));  // announces 1001 bytes
    ASSERT_TRUE(listener.waitCount(2));
    EXPECT_EQ(listener.lines()[1], "failed Connection lost.");
    EXPECT_TRUE(down.closedByClient());
}

// "Could not reach the server." carries a second line: the address tried and the reason.
TEST_F(Link, FailureTextsOfTheDownlink) {
    struct Case {
        std::u16string server;
        bool acceptAndClose;
        std::string want;
    };
    ScriptedPeer closing;
    int refusedPort;
    {
        ScriptedPeer gone;  // a port that nobody listens on any more
        refusedPort = gone.port();
    }
    const std::string closingAddress = "127.0.0.1:" + std::to_string(closing.port());
    const Case cases[] = {
        {u"no-such-host.invalid:1", false, "failed Could not reach the server.\nno-such-host.invalid:1: "},
        {wire::widen("127.0.0.1:" + std::to_string(refusedPort)), false,
         "failed Could not reach the server.\n127.0.0.1:" + std::to_string(refusedPort) + ": Connection refused"},
        {u"127.0.0.1:99999", false, "failed Could not reach the server.\n127.0.0.1:99999: invalid port"},
        {u"127.0.0.1:77x", false, "failed Could not reach the server.\n127.0.0.1:77x: invalid port"},
        {wire::widen(closingAddress), true,
         "failed Could not reach the server.\n" + closingAddress + ": the relay did not answer the greeting"},
    };
    for (const auto& c : cases) {
        RecordingListener l;
        ServerConnection s;
        s.setIdentity({c.server, u"r", u"", u"u", u"direct"});
        s.setGroupListener(&l);
        s.setProxy(u"", 0);
        ASSERT_TRUE(s.start());
        if (c.acceptAndClose) closing.accept()->close();  // no reply head
        ASSERT_TRUE(l.waitCount(1));
        ASSERT_EQ(l.lines().size(), 1u);
        EXPECT_TRUE(l.lines()[0].starts_with(c.want)) << l.lines()[0];
    }
}

// A relay that stops answering: after the probe time both links send a keep-alive (the
// relay would echo it), and after the lost time without a byte the link is lost.
TEST_F(Link, ASilentRelayIsNoticedAsALostConnection) {
    conn->setSilenceTimes(300ms, 900ms);
    ASSERT_TRUE(conn->start());
    auto [down, up] = connectBoth();
    EXPECT_EQ(down.readExactly(5, 3s), kKeepAlive);  // the probe on the downlink
    EXPECT_EQ(up.readExactly(5, 3s), kKeepAlive);    // and on the uplink
    ASSERT_TRUE(listener.waitCount(1, 10s));
    EXPECT_EQ(listener.lines(), std::vector<std::string>{"failed Connection lost."});
}

TEST_F(Link, AnEchoingRelayStaysConnected) {
    conn->setSilenceTimes(200ms, 600ms);
    ASSERT_TRUE(conn->start());
    auto [down, up] = connectBoth();
    for (int i = 0; i < 6; ++i) {  // each probe is answered, as the relay does
        ASSERT_EQ(down.readExactly(5, 3s), kKeepAlive) << i;
        down.send(kKeepAlive);
    }
    EXPECT_TRUE(listener.lines().empty());
}

// A relay that accepts the connection but never answers the greeting is not waited for
// for ever.
TEST_F(Link, AGreetingNeverAnsweredIsUnreachable) {
    conn->setSilenceTimes(200ms, 600ms);
    ASSERT_TRUE(conn->start());
    auto down = relay.accept();
    ASSERT_TRUE(down);
    ASSERT_TRUE(listener.waitCount(1, 10s));
    EXPECT_TRUE(listener.lines()[0].starts_with("failed Could not reach the server.\n")) << listener.lines()[0];
}

TEST_F(Link, RestartOpensANewTunnelWithANewId) {
    ASSERT_TRUE(conn->start());
    auto [down, up] = connectBoth();
    const std::u16string first = conn->tunnelId();
    conn->queue().appendText(4, u"old");
    down.close();
    ASSERT_TRUE(listener.waitCount(1));
    conn->queue().appendText(4, u"stale");
    ASSERT_TRUE(conn->restart());
    EXPECT_NE(conn->tunnelId(), first);
    auto [down2, up2] = connectBoth();  // the greetings carry the new id
    conn->queue().appendText(4, u"new");
    EXPECT_EQ(up2.readExactly(11), frame(4, utf16le(u"new")));  // nothing of the old tunnel
}

TEST_F(Link, RelayClosingWhileConnectedIsALostConnection) {
    ASSERT_TRUE(conn->start());
    auto [down, up] = connectBoth();
    down.close();
    ASSERT_TRUE(listener.waitCount(1));
    EXPECT_EQ(listener.lines(), std::vector<std::string>{"failed Connection lost."});
}

TEST_F(Link, StopSendsWhatIsQueuedAndReportsNothing) {
    ASSERT_TRUE(conn->start());
    auto [down, up] = connectBoth();
    conn->queue().appendText(3, u"bye");
    conn->stop();
    EXPECT_EQ(up.readExactly(11), frame(3, utf16le(u"bye")));
    EXPECT_TRUE(up.closedByClient());
    EXPECT_TRUE(down.closedByClient());
    conn->join();
    EXPECT_TRUE(listener.lines().empty());
}

TEST_F(Link, ProxyBasicChallengeAsksForCredentialsAndBothLinksCarryThem) {
    ScriptedPeer proxy;
    conn->setProxy(u"127.0.0.1", proxy.port());
    ui.credentials = ProxyCredentials{u"user", u"pass"};
    ASSERT_TRUE(conn->start());
    const std::string target = "CONNECT 127.0.0.1:" + std::to_string(relay.port()) + " HTTP/1.0\r\nUser-agent: Mozilla/4.0";
    auto first = proxy.accept();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->readHead(), target);
    first->send("HTTP/1.0 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"Office\"\r\n\r\n");
    EXPECT_TRUE(first->closedByClient());
    EXPECT_TRUE(ui.waitFor("credentials realm=\"Office\""));

    const std::string withAuth = target + "\r\nProxy-authorization: basic dXNlcjpwYXNz";
    auto down = proxy.accept();
    ASSERT_TRUE(down);
    EXPECT_EQ(down->readHead(), withAuth);
    down->send("HTTP/1.0 200 Connection established\r\n\r\n");
    EXPECT_EQ(down->readHead(), greeting(wire::kDownlinkWord));
    down->send(kReply);
    auto up = proxy.accept();
    ASSERT_TRUE(up);
    EXPECT_EQ(up->readHead(), withAuth);
    up->send("HTTP/1.0 200 Connection established\r\n\r\n");
    EXPECT_EQ(up->readHead(), greeting(wire::kUplinkWord));
    EXPECT_EQ(conn->proxyAuthorization(), u"basic dXNlcjpwYXNz");
}

TEST_F(Link, ProxyRefusalsEndWithProxyAuthenticationFailed) {
    struct Case {
        std::string reply;
        bool credentialsGiven;
        bool asked;
    };
    const Case cases[] = {
        {"HTTP/1.0 407 No\r\nProxy-Authenticate: Digest realm=\"d\"\r\n\r\n", true, false},
        {"HTTP/1.0 403 Forbidden\r\n\r\n", true, false},
        {"HTTP/1.0 407 No\r\nProxy-Authenticate: Basic realm=\"r\"\r\n\r\n", false, true},  // user cancels
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        ScriptedPeer proxy;
        RecordingListener l;
        RecordingUi u;
        if (c.credentialsGiven) u.credentials = ProxyCredentials{u"a", u"b"};
        ServerConnection s;
        s.setIdentity({u"127.0.0.1:9", u"r", u"", u"u", u"direct"});
        s.setGroupListener(&l);
        s.setUi(&u);
        s.setProxy(u"127.0.0.1", proxy.port());
        ASSERT_TRUE(s.start());
        auto p = proxy.accept();
        ASSERT_TRUE(p && p->readHead());
        p->send(c.reply);
        ASSERT_TRUE(l.waitCount(1));
        EXPECT_EQ(l.lines(), std::vector<std::string>{"failed Proxy authentication failed."});
        EXPECT_EQ(u.has("credentials realm=\"r\""), c.asked);  // asked before the failure is told
    }
}

TEST_F(Link, AProxyThatClosesBeforeAnsweringIsUnreachable) {
    ScriptedPeer proxy;
    conn->setProxy(u"127.0.0.1", proxy.port());
    ASSERT_TRUE(conn->start());
    auto p = proxy.accept();
    ASSERT_TRUE(p && p->readHead());
    p->close();
    ASSERT_TRUE(listener.waitCount(1));
    EXPECT_EQ(listener.lines(), std::vector<std::string>{"failed Could not reach the proxy server."});
}

TEST_F(Link, AnUplinkThatCannotBeOpenedEndsTheSession) {
    ASSERT_TRUE(conn->start());
    auto down = relay.accept();
    ASSERT_TRUE(down && down->readHead());
    down->send(kReply);
    auto up = relay.accept();
    ASSERT_TRUE(up && up->readHead());
    up->close();  // no reply head for the uplink
    // A participant that cannot send is of no use in the conference: the box is shown and
    // the downlink ends too, so the controller hears of it.
    ASSERT_TRUE(ui.waitFor("box failed to setup the uplink"));
    ASSERT_TRUE(listener.waitCount(1));
    EXPECT_EQ(listener.lines(), std::vector<std::string>{"failed Connection lost."});
}

TEST(SystemProxyLink, DownlinkIsOneGetAndItsEndIsALostConnection) {
    for (const char* n : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) unsetenv(n);
    struct Case {
        std::string afterReply;  // sent after the reply head, then the relay closes
        uint32_t bound;
    };
    const Case cases[] = {
        {frame(1, ""), kMaxDownlinkPayload},                     // joined, then the relay goes away
        {frame(7, std::string(100, 'a')) + std::string("\x07\x00\x00\x00\x65", 5), 100},  // over the bound
    };
    for (const auto& c : cases) {
        ScriptedPeer relay;
        RecordingListener l;
        ServerConnection s;
        s.setIdentity({wire::widen("127.0.0.1:" + std::to_string(relay.port())), u"room 1", u"", u"u", u"proxy"});
        s.setGroupListener(&l);
        s.setMaxFramePayload(c.bound);
        ASSERT_TRUE(s.start());
        auto down = relay.accept();
        ASSERT_TRUE(down);
        const auto head = down->readHead();
        ASSERT_TRUE(head);
        const std::string path = "/wpsdln/" + wire::percentEncode(s.tunnelId()) + "/room+1";
        EXPECT_TRUE(head->starts_with("GET " + path + " HTTP/1.1\r\n")) << *head;
        EXPECT_NE(head->find("User-Agent: QVDW"), std::string::npos);
        down->send(kReply + c.afterReply);
        if (c.bound == kMaxDownlinkPayload) {
            ASSERT_TRUE(l.waitCount(2));  // confJoined and afterConfJoined
            down->close();
        }
        ASSERT_TRUE(l.waitCount(c.bound == kMaxDownlinkPayload ? 3 : 2)) << l.lines().size();
        EXPECT_EQ(l.lines().back(), "failed Connection lost.");
    }
    RecordingListener l;
    ServerConnection s;
    s.setIdentity({u"127.0.0.1:1", u"r", u"", u"u", u"proxy"});  // nothing listens on port 1
    s.setGroupListener(&l);
    ASSERT_TRUE(s.start());
    ASSERT_TRUE(l.waitCount(1));
    EXPECT_EQ(l.lines(), std::vector<std::string>{"failed Could not reach the server.\n127.0.0.1:1: Couldn't connect to server"});
}

// System-proxy mode: the probe is a POST holding a keep-alive, and its echo in the POST's
// reply is what keeps the link; a relay that stops echoing is a lost link, a GET never
// answered is an unreachable relay.
TEST(SystemProxyLink, ProbesArePostsWhoseEchoKeepsTheLink) {
    for (const char* n : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) unsetenv(n);
    ScriptedPeer relay;
    RecordingListener l;
    ServerConnection s;
    s.setIdentity({wire::widen("127.0.0.1:" + std::to_string(relay.port())), u"r", u"", u"u", u"proxy"});
    s.setGroupListener(&l);
    s.setSilenceTimes(300ms, 1500ms);
    ASSERT_TRUE(s.start());
    auto down = relay.accept();
    ASSERT_TRUE(down && down->readHead());
    down->send(kReply);
    // Four probes answered, as the relay does: together far longer than the lost time.
    for (int i = 0; i < 4; ++i) {
        auto probe = relay.accept(5s);
        ASSERT_TRUE(probe) << i;
        const auto head = probe->readHead();
        ASSERT_TRUE(head) << i;
        EXPECT_TRUE(head->starts_with("POST /wpsuln/")) << *head;
        EXPECT_EQ(probe->readExactly(5), kKeepAlive);
        probe->send(kReply + kKeepAlive);
        EXPECT_TRUE(probe->closedByClient()) << "the echo is all the client waits for";
    }
    EXPECT_TRUE(l.lines().empty()) << l.lines().front();
    // The relay freezes: the next probe gets nothing back.
    auto unanswered = relay.accept(5s);
    ASSERT_TRUE(unanswered);
    ASSERT_TRUE(l.waitCount(1, 10s));
    EXPECT_EQ(l.lines(), std::vector<std::string>{"failed Connection lost."});
    s.stop();
    s.join();

    RecordingListener never;
    ServerConnection t;
    t.setIdentity({wire::widen("127.0.0.1:" + std::to_string(relay.port())), u"r", u"", u"u", u"proxy"});
    t.setGroupListener(&never);
    t.setSilenceTimes(300ms, 900ms);
    ASSERT_TRUE(t.start());
    auto silent = relay.accept();
    ASSERT_TRUE(silent && silent->readHead());
    ASSERT_TRUE(never.waitCount(1, 10s));
    EXPECT_EQ(never.lines().front(), "failed Could not reach the server.\n127.0.0.1:" + std::to_string(relay.port()) +
                                         ": the relay did not answer the greeting (closed, silent, or not a relay)");
}

TEST(SystemProxyLink, UplinkFramesArePostsAndARefusedPostEndsTheSession) {
    for (const char* n : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) unsetenv(n);
    ScriptedPeer relay;
    RecordingListener l;
    RecordingUi ui;
    ServerConnection s;
    s.setIdentity({wire::widen("127.0.0.1:" + std::to_string(relay.port())), u"r", u"", u"u", u"proxy"});
    s.setGroupListener(&l);
    s.setUi(&ui);
    ASSERT_TRUE(s.start());
    auto down = relay.accept();
    ASSERT_TRUE(down && down->readHead());
    down->send(kReply);

    s.queue().appendText(4, u"hi");
    auto post = relay.accept();
    ASSERT_TRUE(post);
    const auto head = post->readHead();
    ASSERT_TRUE(head);
    EXPECT_TRUE(head->starts_with("POST /wpsuln/" + wire::percentEncode(s.tunnelId()) + "/r HTTP/1.1\r\n")) << *head;
    EXPECT_NE(head->find("Content-Length: 9"), std::string::npos) << *head;
    EXPECT_EQ(post->readExactly(9), frame(4, utf16le(u"hi")));  // the frame is the body
    post->send(kReply);
    EXPECT_TRUE(post->closedByClient());  // the reply head is all the client waits for

    s.queue().appendText(4, u"again");
    for (int attempt = 0; attempt < 3; ++attempt) {  // every try is refused
        auto refused = relay.accept();
        ASSERT_TRUE(refused);
        refused->readHead();
        refused->close();
    }
    EXPECT_TRUE(ui.waitFor("box uplink failed"));
    ASSERT_TRUE(l.waitCount(1));
    EXPECT_EQ(l.lines(), std::vector<std::string>{"failed Connection lost."});
}
