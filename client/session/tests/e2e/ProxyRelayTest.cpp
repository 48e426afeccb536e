// Client sessions through a real HTTP proxy (tinyproxy with Basic authentication) to the
// real relay: direct mode with CONNECT, and system-proxy mode with one GET and POSTs; a
// frozen relay noticed in every connection mode, and the reconnect once it answers again.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "client/session/tests/e2e/Participant.h"
#include "relay/tests/RelayHarness.h"

using namespace sessiontest;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// tinyproxy on a free loopback port, asking for Basic credentials (unless the user is
// empty), allowed to CONNECT to the relay's port only.
class TinyProxy {
public:
    // The configuration sets the port, binds to loopback, and allows CONNECT only to relayPort.
    // The BasicAuth line is appended only when a user is given.
    TinyProxy(uint16_t relayPort, const std::string& user, const std::string& password) {
        char tmpl[] = "/tmp/sessionproxy-XXXXXX";
        // mkdtemp fills in the XXXXXX of tmpl in place. dir_ copies the result.
        dir_ = mkdtemp(tmpl);
        port_ = relaytest::freePort();
        std::ofstream(dir_ / "tinyproxy.conf") << "Port " << port_ << "\nListen 127.0.0.1\nTimeout 600\n"
                                                << "MaxClients 100\nConnectPort " << relayPort << "\nLogLevel Info\n";
        // The first ofstream is a temporary, so it is flushed and closed at the end of its
        // statement, before this append opens the same file.
        if (!user.empty()) std::ofstream(dir_ / "tinyproxy.conf", std::ios::app) << "BasicAuth " << user << " " << password << "\n";
        pid_ = fork();
        if (pid_ == 0) {
            // In the child, stdout and stderr both go to tinyproxy.log, which log() reads back and
            // waitListening() polls.
            const int log = open((dir_ / "tinyproxy.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(log, 1);
            dup2(log, 2);
            // -d keeps tinyproxy in the foreground, so pid_ is the proxy itself and the
            // destructor's SIGTERM and waitpid reach it.
            execlp("tinyproxy", "tinyproxy", "-d", "-c", (dir_ / "tinyproxy.conf").c_str(), static_cast<char*>(nullptr));
            // If exec fails the child exits with 127, which waitListening() sees as an exit.
            _exit(127);
        }
    }
    ~TinyProxy() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    bool waitListening() {
        // The proxy gets up to 250 polls of 20 ms, about five seconds, to report that it is
        // listening.
        for (int i = 0; i < 250; ++i) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                // The child is already reaped here, so pid_ is cleared. Otherwise the destructor
                // would signal and wait for a process that no longer exists.
                pid_ = -1;
                return false;
            }
            if (log().find("Accepting connections") != std::string::npos) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }
    uint16_t port() const { return port_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::string log() const {
        std::ifstream f(dir_ / "tinyproxy.log");
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }

private:
    fs::path dir_;
    uint16_t port_ = 0;
    pid_t pid_ = -1;
};

// The system's proxy setting, as libproxy reads it from the environment.
struct ProxyEnvironment {
    // A nullopt marks a variable that was unset, so the destructor unsets it again rather than
    // setting it to an empty value.
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    explicit ProxyEnvironment(const std::string& url) {
        // All six variables are cleared first, so only http_proxy remains and no no_proxy entry
        // can exempt the loopback relay.
        for (const char* n : {"http_proxy", "HTTP_PROXY", "no_proxy", "NO_PROXY", "all_proxy", "ALL_PROXY"}) {
            const char* old = std::getenv(n);
            saved.emplace_back(n, old ? std::optional<std::string>(old) : std::nullopt);
            unsetenv(n);
        }
        setenv("http_proxy", url.c_str(), 1);
    }
    ~ProxyEnvironment() {
        for (const auto& [n, v] : saved) {
            if (v) setenv(n.c_str(), v->c_str(), 1);
            else unsetenv(n.c_str());
        }
    }
};

int count(const std::string& text, const std::string& what) {
    int n = 0;
    // Searching again from at + 1 counts overlapping matches too.
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

struct ProxySession : ::testing::Test {
    relaytest::RelayProcess relay;
    std::string name = relaytest::uniqueName("proxy");
    std::u16string cname = wire::utf8ToUtf16(name);
    std::unique_ptr<TinyProxy> proxy;

    void SetUp() override {
        if (system("command -v tinyproxy >/dev/null 2>&1") != 0) GTEST_SKIP() << "tinyproxy is not installed";
        ASSERT_TRUE(relay.waitListening()) << relay.err();
        // The members' csid arguments later are "view" and "pres", the last two values given here.
        relaytest::putConference({name, "Through the proxy", "", "view", "pres"});
        proxy = std::make_unique<TinyProxy>(relay.port(), "user", "secret");
        ASSERT_TRUE(proxy->waitListening()) << proxy->log();
    }
    // A member that talks to the relay directly, for the other end of the conversation.
    std::unique_ptr<Participant> directMember(std::u16string_view uname) {
        auto p = std::make_unique<Participant>(relay.port(), cname, u"view", uname);
        // An empty proxy makes this member connect to the relay directly, even though the
        // environment names the test proxy.
        p->controller.connection().setProxy(u"", 0);
        p->start();
        return p;
    }
    // proxyNumber is the number the relay gave the proxied member, and Bob is expected as member
    // 2. Ann sends 20 audio frames (type 206) of 134 bytes. Bob sends 20 frames of type 211 of
    // 8000 bytes each. intact() then checks that every frame arrived filled with one byte value.
    void converse(Participant& viaProxy, uint16_t proxyNumber) {
        auto bob = directMember(u"Bob");
        ASSERT_TRUE(bob->ui.waitFor("members 1:Ann 2:Bob")) << bob->ui.dump();
        ASSERT_TRUE(viaProxy.ui.waitFor("added 2:Bob"));
        viaProxy.controller.sendChat(u"through the proxy");
        bob->controller.sendChat(u"straight in");
        EXPECT_TRUE(bob->ui.waitFor("chat Ann: through the proxy"));
        EXPECT_TRUE(viaProxy.ui.waitFor("chat Bob: straight in"));
        viaProxy.sendFrames(206, 20, 134);
        bob->sendFrames(211, 20, 8000);
        EXPECT_TRUE(bob->parts.waitFrames(206, proxyNumber, 20));
        EXPECT_TRUE(viaProxy.parts.waitFrames(211, 2, 20));
        EXPECT_TRUE(viaProxy.parts.intact());
        EXPECT_TRUE(bob->parts.intact());
    }
};

}  // namespace

TEST_F(ProxySession, DirectModeConnectsThroughTheProxyAfterAskingForCredentials) {
    ProxyEnvironment env(proxy->url());
    Participant ann(relay.port(), cname, u"pres", u"Ann");
    ann.ui.credentials = session::ProxyCredentials{u"user", u"secret"};
    ann.start();
    // In direct mode the proxy port is still taken from the environment set up by
    // ProxyEnvironment.
    EXPECT_EQ(ann.controller.connection().proxyPort(), proxy->port());  // found by discovery
    ASSERT_TRUE(ann.ui.waitFor("joined presenter Through the proxy - Marivolte Meeting")) << ann.ui.dump();
    // The first line the interface records is the credential prompt for tinyproxy's 407 challenge.
    EXPECT_EQ(ann.ui.lines().front(), "credentials realm=\"Tinyproxy\"");
    EXPECT_EQ(ann.controller.connection().proxyAuthorization(), u"basic dXNlcjpzZWNyZXQ=");
    converse(ann, 1);
    // The refused CONNECT, then the downlink's and the uplink's.
    EXPECT_EQ(count(proxy->log(), "): CONNECT 127.0.0.1:" + std::to_string(relay.port())), 3) << proxy->log();
}

TEST_F(ProxySession, RefusedCredentialsEndWithProxyAuthenticationFailed) {
    ProxyEnvironment env(proxy->url());
    Participant ann(relay.port(), cname, u"pres", u"Ann");
    ann.ui.credentials = session::ProxyCredentials{u"user", u"wrong"};
    ann.start();
    ASSERT_TRUE(ann.ui.waitFor("ended")) << ann.ui.dump();
    // tinyproxy answers wrong credentials with 401, not with another 407 challenge.
    EXPECT_EQ(ann.ui.lines(), (std::vector<std::string>{"credentials realm=\"Tinyproxy\"",
                                                        "box Connection Failed: Proxy authentication failed.", "ended"}));
}

TEST_F(ProxySession, SystemProxyModeCarriesTheLinksAsAGetAndPosts) {
    ProxyEnvironment env(proxy->url());
    Participant ann(relay.port(), cname, u"pres", u"Ann", u"proxy");
    ann.ui.credentials = session::ProxyCredentials{u"user", u"secret"};
    ann.start();
    ASSERT_TRUE(ann.ui.waitFor("joined presenter Through the proxy - Marivolte Meeting")) << ann.ui.dump();
    EXPECT_EQ(ann.ui.lines().front(), "credentials realm=\"Tinyproxy\"");
    converse(ann, 1);
    const std::string log = proxy->log();
    // System-proxy mode carries the downlink as a GET to the relay's /wpsdln/ path through the
    // proxy.
    EXPECT_GE(count(log, "GET http://127.0.0.1:" + std::to_string(relay.port()) + "/wpsdln/"), 1) << log;
    // The join request, a chat line and twenty audio frames: one POST each.
    EXPECT_GE(count(log, "POST http://127.0.0.1:" + std::to_string(relay.port()) + "/wpsuln/"), 22) << log;
    // In system-proxy mode no CONNECT may appear at all.
    EXPECT_EQ(count(log, "): CONNECT "), 0);
}

namespace {

// Waits until some line satisfies `match`.
template <typename Match>
bool waitForLine(const RecordingUi& ui, Match match, std::chrono::milliseconds timeout = 20s) {
    // A do-while loop checks the lines at least once, so the zero timeout used below is a single
    // check without waiting.
    const auto until = std::chrono::steady_clock::now() + timeout;
    do {
        for (const auto& l : ui.lines())
            if (match(l)) return true;
        std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < until);
    return false;
}

long countLines(const RecordingUi& ui, const std::string& line) {
    const auto all = ui.lines();
    // Only whole lines that equal line are counted.
    return std::count(all.begin(), all.end(), line);
}

}  // namespace

// The relay frozen (SIGSTOP) under a joined client: the kernel and the proxy keep the links
// open and nothing answers. In every connection mode the silence watch reports the lost
// link; once the relay runs again the rejoin (what the shell's back-off does) gets the
// client back into the conference, where the other member sees it arrive and hears it.
TEST(FrozenRelay, IsNoticedInEveryConnectionModeAndTheClientComesBack) {
    if (system("command -v tinyproxy >/dev/null 2>&1") != 0) GTEST_SKIP() << "tinyproxy is not installed";
    struct Case {
        const char* label;
        std::u16string connection;
        bool proxy;
        bool authenticate;
    } cases[] = {
        {"direct", u"direct", false, false},
        {"direct through an HTTP proxy", u"direct", true, false},
        {"direct through an HTTP proxy with authentication", u"direct", true, true},
        {"system proxy", u"proxy", true, false},
        {"system proxy with authentication", u"proxy", true, true},
    };
    relaytest::RelayProcess relay;
    ASSERT_TRUE(relay.waitListening()) << relay.err();
    // Each case uses a new conference name, so leftovers from an earlier case cannot meet the next
    // one. The proxy and environment objects die at the end of the iteration, env first.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string name = relaytest::uniqueName("frozen");
        const std::u16string cname = wire::utf8ToUtf16(name);
        relaytest::putConference({name, "Frozen relay", "", "view", "pres"});
        std::unique_ptr<TinyProxy> proxy;
        std::unique_ptr<ProxyEnvironment> env;
        if (c.proxy) {
            // An empty user leaves out BasicAuth, so these cases reach the relay with no
            // credential prompt.
            proxy = std::make_unique<TinyProxy>(relay.port(), c.authenticate ? "user" : "", "secret");
            ASSERT_TRUE(proxy->waitListening()) << proxy->log();
            env = std::make_unique<ProxyEnvironment>(proxy->url());
        }
        Participant ann(relay.port(), cname, u"pres", u"Ann", c.connection);
        ann.ui.retry = true;
        ann.ui.credentials = session::ProxyCredentials{u"user", u"secret"};
        // Without a proxy case, the empty proxy skips discovery from any leftover environment.
        if (!c.proxy) ann.controller.connection().setProxy(u"", 0);
        // The 4 s idle below outlasts the second of these times, so a lost report before the
        // freeze would mean the echoes did not keep the link alive.
        ann.controller.connection().setSilenceTimes(1000ms, 3000ms);
        ann.start();
        const std::string joined = "joined presenter Frozen relay - Marivolte Meeting";
        ASSERT_TRUE(ann.ui.waitFor(joined, 20s)) << ann.ui.dump();
        if (c.proxy && c.connection == u"direct") {
            EXPECT_EQ(ann.controller.connection().proxyPort(), proxy->port());
        }

        Participant bob(relay.port(), cname, u"view", u"Bob");
        bob.controller.connection().setProxy(u"", 0);
        bob.start();
        ASSERT_TRUE(ann.ui.waitFor("added 2:Bob")) << ann.ui.dump();
        // Idle for longer than the lost time: the relay's echoes keep the link.
        std::this_thread::sleep_for(4s);
        EXPECT_FALSE(waitForLine(ann.ui, [](const std::string& l) { return l.starts_with("lost "); }, 0ms)) << ann.ui.dump();

        // SIGSTOP freezes the relay without closing its sockets, so the client only meets silence.
        ASSERT_EQ(kill(relay.pid(), SIGSTOP), 0);
        const bool noticed = ann.ui.waitFor("lost Connection Failed: Connection lost.", 20s);
        // SIGCONT is sent before the assertion, so a failed wait never leaves the relay stopped
        // for the next case.
        kill(relay.pid(), SIGCONT);
        ASSERT_TRUE(noticed) << ann.ui.dump();
        EXPECT_FALSE(ann.ui.has("ended"));

        ASSERT_TRUE(ann.controller.rejoin());
        // The first join line stays recorded, so a rejoin shows up as a second copy of the same
        // line.
        const auto rejoined = [&] { return countLines(ann.ui, joined) >= 2; };
        for (auto until = std::chrono::steady_clock::now() + 20s; !rejoined() && std::chrono::steady_clock::now() < until;)
            std::this_thread::sleep_for(50ms);
        ASSERT_TRUE(rejoined()) << ann.ui.dump();
        EXPECT_TRUE(bob.ui.waitFor("removed 1:Ann")) << bob.ui.dump();
        // Any member number is accepted for Ann's return, since only the ":Ann" ending is checked.
        EXPECT_TRUE(waitForLine(bob.ui, [](const std::string& l) { return l.starts_with("added ") && l.ends_with(":Ann"); }))
            << bob.ui.dump();
        ann.controller.sendChat(u"back again");
        EXPECT_TRUE(bob.ui.waitFor("chat Ann: back again")) << bob.ui.dump();
        EXPECT_FALSE(bob.ui.has("ended"));
        // Both sessions are stopped before ann and bob go out of scope at the end of the
        // iteration.
        ann.controller.stopSession();
        bob.controller.stopSession();
    }
}
