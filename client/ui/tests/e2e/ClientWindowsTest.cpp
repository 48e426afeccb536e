// The real Marivolte program under Xvfb against the real relay and conference database: two
// participants join and see each other, chat by typing into their windows, a third with a
// wrong password gets the login-failed box and exits once it is confirmed. Each client runs
// on its own X display so that its screenshot shows only its window; the screenshots stay in
// the test's output folder (ui-e2e-screens/ under the build folder).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "relay/tests/RelayHarness.h"
#include "wire/RequestHead.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string slurp(const fs::path& p) {
    std::ifstream f(p);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Waits for a child without blocking; the exit code, or -1 while it runs, -2 on a signal.
int reap(pid_t pid, int* code) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) != pid) return -1;
    *code = WIFEXITED(status) ? WEXITSTATUS(status) : -2;
    return *code;
}

// A private X server on a display number it picks itself.
class Xvfb {
public:
    Xvfb() {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            const std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x800x24", "-nolisten", "tcp",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        if (!number.empty()) display_ = ":" + number;
    }
    ~Xvfb() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

// Runs a command on a display; true on exit status 0.
bool onDisplay(const std::string& display, const std::string& command) {
    const std::string line = "DISPLAY=" + display + " " + command + " >/dev/null 2>&1";
    return std::system(line.c_str()) == 0;
}

fs::path screensFolder() {
    fs::path dir = fs::current_path() / "ui-e2e-screens";
    fs::create_directories(dir);
    return dir;
}

bool screenshot(const std::string& display, const std::string& name) {
    const fs::path out = screensFolder() / name;
    const bool ok = onDisplay(display, "import -window root '" + out.string() + "'");
    std::printf("screenshot: %s\n", out.c_str());
    return ok && fs::exists(out);
}

// Takes links on a port like a relay, answers their heads, and then says nothing more: no join
// is ever accepted or refused.
class MuteRelay {
public:
    explicit MuteRelay(uint16_t port) {
        listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listenFd_, 16) != 0) return;
        listening_ = true;
        thread_ = std::thread([this] { serve(); });
    }
    ~MuteRelay() {
        for (int fd : keepLinks()) close(fd);
        close(listenFd_);
    }
    bool listening() const { return listening_; }
    int links() const { return linkCount_; }
    // Stops taking links; the ones taken stay open (and silent) until the caller closes them.
    std::vector<int> keepLinks() {
        stop_ = true;
        shutdown(listenFd_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        return std::exchange(links_, {});
    }

private:
    void serve() {
        while (!stop_) {
            pollfd p{listenFd_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            timeval t{2, 0};
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
            std::string head;
            char c;
            while (head.find("\r\n\r\n") == std::string::npos && head.size() < 4096 && read(fd, &c, 1) == 1) head += c;
            (void)!write(fd, wire::kLinkReply.data(), wire::kLinkReply.size());
            links_.push_back(fd);
            ++linkCount_;
        }
    }
    int listenFd_ = -1;
    bool listening_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<int> linkCount_{0};
    std::vector<int> links_;
    std::thread thread_;
};

// One Marivolte process: its trace on standard error goes to a file the test reads.
class Client {
public:
    // An empty command line starts the client without an argument (the join window).
    Client(const std::string& display, const std::string& commandLine, const std::string& lang,
           const fs::path& folder, const std::string& name, const std::string& storedOptions = {})
        : log_(folder / (name + ".log")), display_(display) {
        const fs::path config = folder / (name + "-config");
        fs::create_directories(config / "Quorventis");
        if (!storedOptions.empty()) std::ofstream(config / "Quorventis" / "Marivolte Meeting.ini") << storedOptions;
        pid_ = fork();
        if (pid_ == 0) {
            setenv("DISPLAY", display.c_str(), 1);
            setenv("MARIVOLTE_TRACE", "1", 1);
            setenv("XDG_CONFIG_HOME", config.c_str(), 1);
            setenv("LANG", lang.c_str(), 1);
            setenv("LANGUAGE", "", 1);
            unsetenv("LC_ALL");
            unsetenv("LC_MESSAGES");
            setenv("QT_QPA_PLATFORM", "xcb", 1);
            int err = open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(err, 2);
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            if (commandLine.empty()) execl(MARIVOLTE_PROGRAM, "Marivolte", static_cast<char*>(nullptr));
            else execl(MARIVOLTE_PROGRAM, "Marivolte", commandLine.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~Client() {
        if (pid_ > 0 && code_ == -1 && reap(pid_, &code_) == -1) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    std::string log() const { return slurp(log_); }
    // Waits for `line` in the trace, looking only after the first `from` bytes.
    bool waitFor(const std::string& line, std::chrono::milliseconds timeout = 20s, std::size_t from = 0) const {
        const auto end = std::chrono::steady_clock::now() + timeout;
        do {
            const std::string text = log();
            if (text.size() > from && text.find(line, from) != std::string::npos) return true;
            std::this_thread::sleep_for(50ms);
        } while (std::chrono::steady_clock::now() < end);
        return false;
    }
    // The exit code once the process ended; -1 on time-out, -2 on a signal.
    int waitExit(std::chrono::milliseconds timeout = 15s) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (code_ == -1 && std::chrono::steady_clock::now() < end) {
            if (reap(pid_, &code_) != -1) break;
            std::this_thread::sleep_for(50ms);
        }
        return code_;
    }
    bool type(const std::string& text) const {
        return onDisplay(display_, "xdotool type --delay 15 '" + text + "'") && onDisplay(display_, "xdotool key Return");
    }
    bool keys(const std::string& keys) const { return onDisplay(display_, "xdotool key --delay 120 " + keys); }
    bool typeOnly(const std::string& text) const { return onDisplay(display_, "xdotool type --delay 15 '" + text + "'"); }
    void kill9() {
        if (pid_ > 0 && code_ == -1) {
            ::kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            code_ = -2;
        }
    }

private:
    fs::path log_;
    std::string display_;
    pid_t pid_ = -1;
    int code_ = -1;
};

struct ClientWindows : ::testing::Test {
    relaytest::RelayProcess relay;
    std::string name = relaytest::uniqueName("ui");
    fs::path folder;

    void SetUp() override {
        ASSERT_TRUE(relay.waitListening()) << relay.err();
        relaytest::putConference({name, "Design review", "", "view-pw", "pres-pw"});
        char tmpl[] = "/tmp/ui-e2e-XXXXXX";
        folder = mkdtemp(tmpl);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
    std::string commandLine(const std::string& csid, const std::string& uname) const {
        return "server=127.0.0.1:" + std::to_string(relay.port()) + ";cname=" + name + ";csid=" + csid + ";uname=" + uname;
    }
};

TEST_F(ClientWindows, TwoJoinSeeEachOtherAndChatAThirdWithAWrongPasswordIsRefused) {
    Xvfb presenterScreen, viewerScreen, refusedScreen;
    ASSERT_FALSE(presenterScreen.display().empty());
    ASSERT_FALSE(viewerScreen.display().empty());
    ASSERT_FALSE(refusedScreen.display().empty());

    // Options stored by an earlier run are applied at start-up.
    Client ann(presenterScreen.display(), commandLine("pres-pw", "Ann"), "en_US.UTF-8", folder, "ann",
               "[WMConfig]\ndsSpeed=0\ndsColor=0\ndvScaling=0\n");
    ASSERT_TRUE(ann.waitFor("AppController::applyOptions rate=4 depth=8 fit=1")) << ann.log();
    ASSERT_TRUE(ann.waitFor("CMainFrame::setWindowTitle Design review - Marivolte Meeting")) << ann.log() << relay.out() << relay.err();
    ASSERT_TRUE(ann.waitFor("CWebMeetingView::members Ann\r\n")) << ann.log();

    // The viewer runs in Simplified Chinese.
    Client bob(viewerScreen.display(), commandLine("view-pw", "Bob"), "zh_CN.UTF-8", folder, "bob");
    ASSERT_TRUE(bob.waitFor("AppController::applyOptions rate=16 depth=16 fit=0")) << bob.log();  // defaults
    ASSERT_TRUE(bob.waitFor("CMainFrame::setViewerMode")) << bob.log();
    ASSERT_TRUE(bob.waitFor("CWebMeetingView::members Ann|Bob\r\n")) << bob.log();
    ASSERT_TRUE(ann.waitFor("CWebMeetingView::members Ann|Bob\r\n")) << ann.log();
    EXPECT_EQ(ann.log().find("CMainFrame::setViewerMode"), std::string::npos);

    // Typed into the input box and sent with Enter.
    ASSERT_TRUE(ann.type("Hello Bob, the agenda is at https://example.com/agenda"));
    EXPECT_TRUE(ann.waitFor("MsgEditCtrl::appendLine Ann: Hello Bob, the agenda is at https://example.com/agenda")) << ann.log();
    EXPECT_TRUE(bob.waitFor("MsgEditCtrl::appendLine Ann: Hello Bob, the agenda is at https://example.com/agenda")) << bob.log();
    ASSERT_TRUE(bob.type("Thanks Ann, I have it open."));
    EXPECT_TRUE(ann.waitFor("MsgEditCtrl::appendLine Bob: Thanks Ann, I have it open.")) << ann.log();

    // The presenter takes the token through the Presentation menu: the viewer switches to
    // the shared page.
    ASSERT_TRUE(ann.keys("ctrl+shift+d"));
    EXPECT_TRUE(ann.waitFor("AppController::presentingChanged desktop=1 document=0")) << ann.log();
    EXPECT_TRUE(bob.waitFor("AppController::presenterSet 1")) << bob.log();
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(screenshot(presenterScreen.display(), "presenter-en.png"));
    EXPECT_TRUE(screenshot(viewerScreen.display(), "viewer-zh_CN.png"));

    Client eve(refusedScreen.display(), commandLine("guess", "Eve"), "zh_TW.UTF-8", folder, "eve");
    // Traditional Chinese, the relay's reason included.
    ASSERT_TRUE(eve.waitFor("AppController::messageBox \u767b\u5165\u5931\u6557\u3002\\r\\n\u539f\u56e0\uff1a\u5bc6\u78bc\u932f\u8aa4\u3002"))
        << eve.log();
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(screenshot(refusedScreen.display(), "refused-zh_TW.png"));
    EXPECT_EQ(eve.waitExit(1500ms), -1) << "ended before the box was confirmed";
    EXPECT_EQ(ann.log().find("Eve"), std::string::npos);
    // Try Again (the default button): the join window, the password selected; the
    // corrected password joins in place.
    ASSERT_TRUE(eve.keys("Return"));
    ASSERT_TRUE(eve.waitFor("CJoinDialog::active")) << eve.log();
    EXPECT_TRUE(screenshot(refusedScreen.display(), "retry-join-window-zh_TW.png"));
    ASSERT_TRUE(eve.type("view-pw"));
    EXPECT_TRUE(eve.waitFor("CWebMeetingView::members Ann|Bob|Eve\r\n")) << eve.log();
    EXPECT_TRUE(ann.waitFor("CWebMeetingView::members Ann|Bob|Eve\r\n")) << ann.log();
    ASSERT_TRUE(eve.keys("alt+f Return"));
    EXPECT_EQ(eve.waitExit(), 0) << eve.log();

    // Exit from the File menu: the leave reaches the other side at once.
    ASSERT_TRUE(ann.keys("alt+f Return"));
    EXPECT_EQ(ann.waitExit(), 0) << ann.log();
    EXPECT_TRUE(bob.waitFor("CWebMeetingView::members Bob\r\n")) << bob.log();
    ASSERT_TRUE(bob.keys("alt+f Return"));
    EXPECT_EQ(bob.waitExit(), 0) << bob.log();
}

// Started without an argument, the client asks in its join window; a pasted parameter text
// joins. The relay is killed and started again on its port: both clients show the lost
// link, reconnect by themselves within the back-off, keep their chat lines, and see each
// other again. Then the presenter is killed while sharing: the viewer's page paints its
// hint again instead of a stale or white picture.
TEST_F(ClientWindows, JoinWindowReconnectAfterARelayRestartAndTheHintAfterAPresenterDies) {
    Xvfb annScreen, bobScreen;
    ASSERT_FALSE(annScreen.display().empty());
    ASSERT_FALSE(bobScreen.display().empty());
    Client ann(annScreen.display(), "", "en_US.UTF-8", folder, "ann-window");
    ASSERT_TRUE(ann.waitFor("CJoinDialog::active")) << ann.log();
    ASSERT_TRUE(ann.typeOnly(commandLine("pres-pw", "Ann")));
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(screenshot(annScreen.display(), "join-window-en.png"));
    ASSERT_TRUE(ann.keys("Return"));
    ASSERT_TRUE(ann.waitFor("CJoinDialog::accepted")) << ann.log();
    ASSERT_TRUE(ann.waitFor("CWebMeetingView::members Ann\r\n")) << ann.log() << relay.err();
    Client bob(bobScreen.display(), commandLine("view-pw", "Bob"), "en_US.UTF-8", folder, "bob-window");
    ASSERT_TRUE(bob.waitFor("CWebMeetingView::members Ann|Bob\r\n")) << bob.log();
    ASSERT_TRUE(ann.type("before the restart"));
    ASSERT_TRUE(bob.waitFor("MsgEditCtrl::appendLine Ann: before the restart")) << bob.log();

    const uint16_t port = relay.port();
    const std::size_t annMark = ann.log().size(), bobMark = bob.log().size();
    relay.stop(20s, SIGKILL);
    EXPECT_TRUE(ann.waitFor("AppController::messageBox Connection Failed: Connection lost.", 20s, annMark)) << ann.log();
    EXPECT_TRUE(ann.waitFor("CMainFrame::banner Reconnecting", 20s, annMark)) << ann.log();
    EXPECT_TRUE(bob.waitFor("CMainFrame::banner Reconnecting", 20s, bobMark)) << bob.log();
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(screenshot(annScreen.display(), "reconnecting-en.png"));

    relaytest::RelayProcess::Options again;
    again.port = port;
    relaytest::RelayProcess restarted(again);
    ASSERT_TRUE(restarted.waitListening()) << restarted.err();
    // Within the back-off (1, 2, 4, ... 30 s), by itself.
    EXPECT_TRUE(ann.waitFor("AppController::reconnected", 60s, annMark)) << ann.log();
    EXPECT_TRUE(bob.waitFor("AppController::reconnected", 60s, bobMark)) << bob.log();
    EXPECT_TRUE(ann.waitFor("MsgEditCtrl::appendDivider Reconnected after 1 lines", 5s, annMark)) << ann.log();
    EXPECT_TRUE(bob.waitFor("CWebMeetingView::members Ann|Bob\r\n", 20s, bobMark)) << bob.log();
    EXPECT_TRUE(ann.waitFor("CWebMeetingView::members Ann|Bob\r\n", 20s, annMark)) << ann.log();
    ASSERT_TRUE(ann.type("after the restart"));
    EXPECT_TRUE(bob.waitFor("MsgEditCtrl::appendLine Ann: after the restart", 20s, bobMark)) << bob.log();
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(screenshot(annScreen.display(), "reconnected-en.png"));

    // The viewer's hint before any share, the picture during it, the hint after it.
    EXPECT_TRUE(bob.waitFor("CPanelView::hint painted Nobody is presenting yet.")) << bob.log();
    const std::size_t shareMark = bob.log().size();
    ASSERT_TRUE(ann.keys("ctrl+shift+d"));  // Presentation > Share Desktop
    ASSERT_TRUE(bob.waitFor("CShareViewerWnd::picture shown", 30s, shareMark)) << bob.log();
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(screenshot(bobScreen.display(), "viewer-during-share-en.png"));
    ann.kill9();
    EXPECT_TRUE(bob.waitFor("CShareViewerWnd::picture cleared", 30s, shareMark)) << bob.log();
    EXPECT_TRUE(bob.waitFor("CPanelView::hint painted Nobody is presenting yet.", 10s, shareMark)) << bob.log();
    EXPECT_TRUE(bob.waitFor("CWebMeetingView::members Bob\r\n", 10s, shareMark)) << bob.log();
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(screenshot(bobScreen.display(), "viewer-after-presenter-died-en.png"));
    ASSERT_TRUE(bob.keys("alt+f Return"));
    EXPECT_EQ(bob.waitExit(), 0) << bob.log();
}

// After a relay restart the first relay to answer on the port takes the links but never the
// join: the client gives that attempt up after its time-out and joins the real relay, which
// starts afterwards, by itself.
TEST_F(ClientWindows, ARejoinThatIsNeverAnsweredIsGivenUpAndTheNextAttemptJoins) {
    Xvfb screen;
    ASSERT_FALSE(screen.display().empty());
    Client ann(screen.display(), commandLine("pres-pw", "Ann"), "en_US.UTF-8", folder, "ann-mute");
    ASSERT_TRUE(ann.waitFor("CWebMeetingView::members Ann\r\n")) << ann.log();
    const uint16_t port = relay.port();
    const std::size_t mark = ann.log().size();
    relay.stop(20s, SIGKILL);
    struct Closer {
        std::vector<int> fds;
        ~Closer() {
            for (int fd : fds) close(fd);
        }
    } silentLinks;
    {
        MuteRelay mute(port);
        ASSERT_TRUE(mute.listening());
        ASSERT_TRUE(ann.waitFor("AppController::reconnect attempt", 20s, mark)) << ann.log();
        for (int i = 0; i < 200 && mute.links() < 2; ++i) std::this_thread::sleep_for(100ms);  // down- and uplink
        // The links it took stay open and silent: only the client's own time-out ends them.
        silentLinks.fds = mute.keepLinks();
        EXPECT_GE(silentLinks.fds.size(), 2u);
    }
    relaytest::RelayProcess::Options again;
    again.port = port;
    relaytest::RelayProcess restarted(again);
    ASSERT_TRUE(restarted.waitListening()) << restarted.err();
    EXPECT_TRUE(ann.waitFor("AppController::reconnected", 60s, mark)) << ann.log();
    EXPECT_TRUE(ann.waitFor("AppController::rejoin unanswered after 20000 ms", 1s, mark)) << ann.log();
    EXPECT_TRUE(ann.waitFor("CWebMeetingView::members Ann\r\n", 20s, mark)) << ann.log();
    ASSERT_TRUE(ann.keys("alt+f Return"));
    EXPECT_EQ(ann.waitExit(), 0) << ann.log();
}

}  // namespace

// The relay frozen (SIGSTOP) under a client that reaches it through the system's HTTP proxy
// (connection=proxy, a real tinyproxy; the silence time shortened): the client notices the
// silence, shows the reconnect banner, and is back in the conference by itself once the
// relay runs again.
TEST_F(ClientWindows, AFrozenRelayBehindTheSystemProxyIsNoticedAndLeftBehind) {
    if (std::system("command -v tinyproxy >/dev/null 2>&1") != 0) GTEST_SKIP() << "tinyproxy is not installed";
    Xvfb screen;
    ASSERT_FALSE(screen.display().empty());
    const uint16_t proxyPort = relaytest::freePort();
    const fs::path conf = folder / "tinyproxy.conf", proxyLog = folder / "tinyproxy.log";
    std::ofstream(conf) << "Port " << proxyPort << "\nListen 127.0.0.1\nTimeout 600\nMaxClients 100\nConnectPort "
                        << relay.port() << "\nLogLevel Info\n";
    const pid_t proxy = fork();
    if (proxy == 0) {
        const int log = open(proxyLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(log, 1);
        dup2(log, 2);
        execlp("tinyproxy", "tinyproxy", "-d", "-c", conf.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    struct StopProxy {
        pid_t pid;
        ~StopProxy() {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    } stopProxy{proxy};
    for (int i = 0; i < 250 && slurp(proxyLog).find("Accepting connections") == std::string::npos; ++i)
        std::this_thread::sleep_for(20ms);
    ASSERT_NE(slurp(proxyLog).find("Accepting connections"), std::string::npos) << slurp(proxyLog);

    // The client inherits the system's proxy setting and the shortened silence time.
    for (const char* n : {"no_proxy", "NO_PROXY", "all_proxy", "ALL_PROXY", "HTTP_PROXY"}) unsetenv(n);
    setenv("http_proxy", ("http://127.0.0.1:" + std::to_string(proxyPort)).c_str(), 1);
    setenv("MARIVOLTE_LINK_SILENCE_MS", "3000", 1);
    Client ann(screen.display(), commandLine("pres-pw", "Ann") + ";connection=proxy", "en_US.UTF-8", folder, "ann-proxy");
    unsetenv("http_proxy");
    unsetenv("MARIVOLTE_LINK_SILENCE_MS");
    ASSERT_TRUE(ann.waitFor("CWebMeetingView::members Ann")) << ann.log();
    EXPECT_NE(slurp(proxyLog).find("GET http://127.0.0.1:" + std::to_string(relay.port()) + "/wpsdln/"), std::string::npos);

    ASSERT_EQ(kill(relay.pid(), SIGSTOP), 0);
    const bool lost = ann.waitFor("DownLink lost: the relay was silent for 3000 ms");
    const bool banner = ann.waitFor("CMainFrame::banner Reconnecting");
    if (banner) screenshot(screen.display(), "frozen-relay-behind-the-proxy-en.png");
    kill(relay.pid(), SIGCONT);
    ASSERT_TRUE(lost) << ann.log();
    EXPECT_TRUE(banner);
    EXPECT_TRUE(ann.waitFor("AppController::reconnected", 60s)) << ann.log();
    const std::size_t after = ann.log().find("AppController::reconnected");
    EXPECT_TRUE(ann.waitFor("CWebMeetingView::members Ann", 20s, after)) << ann.log();
}
