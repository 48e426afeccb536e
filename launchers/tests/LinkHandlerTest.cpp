// The client as the desktop's handler of marivolte: links: the real Marivolte registers its
// desktop file without a display, refuses links it cannot use, and xdg-open of a link
// starts it under Xvfb against the real relay and database, where it joins; a second link
// while the first client runs starts a second client.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "relay/tests/RelayHarness.h"
#include "tests/support/XvfbServer.h"

// environ is declared so that the Process constructor can start from this process's whole
// environment and apply the test's changes on top of it.
extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A missing or unreadable file gives an empty string, so polling a log that is not written yet
// just finds no text.
std::string slurp(const fs::path& p) {
    std::ifstream f(p);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// A program in its own process group with its own environment changes; output to files.
// The group is ended on destruction, so whatever it started ends with it.
class Process {
public:
    // Each entry of env either replaces a variable or, when it has no value, removes it. The
    // merged map becomes NAME=value strings for posix_spawnp, which searches PATH for args[0].
    // Stdin reads /dev/null, and stdout and stderr truncate and fill out and err. If the spawn
    // fails, pid_ stays -1 and started() is false.
    Process(const std::vector<std::string>& args, const std::map<std::string, std::optional<std::string>>& env,
            const fs::path& out, const fs::path& err)
        : out_(out), err_(err) {
        std::map<std::string, std::string> merged;
        for (char** e = environ; *e; ++e) {
            const std::string kv = *e;
            // The split is at the first '=', so a value holding '=' stays whole; "A=b=c" gives key
            // A and value "b=c".
            merged[kv.substr(0, kv.find('='))] = kv.substr(kv.find('=') + 1);
        }
        for (const auto& [k, v] : env) {
            if (v) merged[k] = *v;
            else merged.erase(k);
        }
        std::vector<std::string> envText;
        for (const auto& [k, v] : merged) envText.push_back(k + "=" + v);
        std::vector<char*> envp, argv;
        // envp and argv point into the buffers of envText and argsCopy, so both vectors must live
        // until posix_spawnp has returned.
        for (auto& e : envText) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::vector<std::string> argsCopy = args;
        for (auto& a : argsCopy) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        // With group id 0 the child leads a new group whose id is its own pid, so kill(-pid_) also
        // reaches what it starts, such as the client that xdg-open launches.
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attr, 0);
        if (posix_spawnp(&pid_, argv[0], &actions, &attr, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    // Sends SIGTERM to the whole group and gives the leader 10 seconds to exit, then uses SIGKILL
    // and a blocking wait so that the leader is always reaped.
    ~Process() {
        if (pid_ > 0) {
            kill(-pid_, SIGTERM);
            if (waitExit(10s) == -1) {
                kill(-pid_, SIGKILL);
                waitpid(pid_, nullptr, 0);
            }
            kill(-pid_, SIGKILL);  // anything of the group still left
        }
    }
    Process(const Process&) = delete;

    bool started() const { return pid_ > 0; }
    // The exit code; -1 while it runs after the time-out, -2 when a signal ended it.
    int waitExit(std::chrono::milliseconds timeout = 30s) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        // A reaped code is kept in code_, so later calls return it at once. waitExit(0ms) on a
        // running child does one WNOHANG check, finds the deadline passed and returns -1.
        while (code_ == -1) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                // A normal exit gives its status, and any other end gives -2, so 2 from a refused
                // link is not confused with a signal.
                code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -2;
                break;
            }
            if (std::chrono::steady_clock::now() > end) break;
            std::this_thread::sleep_for(20ms);
        }
        return code_;
    }
    std::string out() const { return slurp(out_); }
    std::string err() const { return slurp(err_); }
    bool waitForErr(const std::string& text, std::chrono::milliseconds timeout = 40s) const {
        const auto end = std::chrono::steady_clock::now() + timeout;
        // The do-while reads the file at least once, even when the time-out has already passed.
        do {
            if (err().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(50ms);
        } while (std::chrono::steady_clock::now() < end);
        return false;
    }

private:
    pid_t pid_ = -1;
    int code_ = -1;
    fs::path out_, err_;
};

// Each test gets a fresh folder with home, data and config. XDG paths point there, and the
// display, desktop-session, BROWSER and Qt platform variables are removed, so children see no
// desktop and write only into this folder.
struct LinkHandler : ::testing::Test {
    fs::path folder;
    std::map<std::string, std::optional<std::string>> env;

    void SetUp() override {
        char tmpl[] = "/tmp/link-handler-XXXXXX";
        // mkdtemp fills in the XXXXXX of tmpl in place, and folder copies the result before tmpl
        // goes out of scope.
        folder = mkdtemp(tmpl);
        for (const char* d : {"home", "data", "config"}) fs::create_directories(folder / d);
        env = {{"HOME", (folder / "home").string()},
               {"XDG_DATA_HOME", (folder / "data").string()},
               {"XDG_CONFIG_HOME", (folder / "config").string()},
               {"XDG_DATA_DIRS", (folder / "data").string()},
               {"DISPLAY", std::nullopt},
               {"WAYLAND_DISPLAY", std::nullopt},
               {"XDG_CURRENT_DESKTOP", std::nullopt},
               {"DESKTOP_SESSION", std::nullopt},
               {"KDE_FULL_SESSION", std::nullopt},
               {"GNOME_DESKTOP_SESSION_ID", std::nullopt},
               {"BROWSER", std::nullopt},
               {"QT_QPA_PLATFORM", std::nullopt}};
    }
    void TearDown() override {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing during TearDown.
        fs::remove_all(folder, ec);
    }
    fs::path file(const std::string& name) const { return folder / name; }
    void registerHandler() {
        // Runs the program's registration under the fixture environment, which has no DISPLAY, and
        // expects exit status 0.
        Process reg({MARIVOLTE_PROGRAM, "--register-url-handler"}, env, file("reg.out"), file("reg.err"));
        ASSERT_EQ(reg.waitExit(), 0) << reg.out() << reg.err();
    }
};

}  // namespace

TEST_F(LinkHandler, RegistrationInstallsTheDesktopFileWithoutADisplay) {
    registerHandler();
    const std::string entry = slurp(folder / "data" / "applications" / "marivolte.desktop");
    // canonical resolves symlinks and relative parts, because the Exec line must hold the resolved
    // absolute path followed by %u.
    const std::string program = fs::canonical(MARIVOLTE_PROGRAM).string();
    EXPECT_NE(entry.find("[Desktop Entry]\n"), std::string::npos) << entry;
    // The newlines before and after each key anchor it to a whole line of the desktop entry.
    EXPECT_NE(entry.find("\nExec=" + program + " %u\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nMimeType=x-scheme-handler/marivolte;\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nType=Application\n"), std::string::npos) << entry;

    // xdg-mime reads the associations from the private data and config folders in env, so it
    // reports what registration wrote there.
    Process query({"xdg-mime", "query", "default", "x-scheme-handler/marivolte"}, env, file("q.out"), file("q.err"));
    ASSERT_EQ(query.waitExit(), 0) << query.err();
    EXPECT_EQ(query.out(), "marivolte.desktop\n");
}

TEST_F(LinkHandler, ALinkThatCannotBeUsedIsRefusedWithStatus2AndAMessage) {
    struct Case {
        const char* link;
        const char* message;
    };
    // The cases are a semicolon that appears only after decoding %3B, an upper-case scheme with no
    // uname, and a link without the "//join?" form.
    const Case cases[] = {
        {"marivolte://join?server=h:1&cname=c&csid=a%3Bb&uname=u",
         "Marivolte: This meeting link cannot be used: the value of csid contains \";\", which the client's command "
         "line cannot carry.\n"},
        {"MARIVOLTE://join?server=h:1&cname=c&csid=i", "Marivolte: This meeting link cannot be used: it has no uname value.\n"},
        {"marivolte:join", "Marivolte: This meeting link cannot be used: it does not start with \"marivolte://join?\".\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        // All cases reuse c.out and c.err, and O_TRUNC empties them at each spawn, so each
        // comparison sees only its own client's output.
        Process client({MARIVOLTE_PROGRAM, c.link}, env, file("c.out"), file("c.err"));
        EXPECT_EQ(client.waitExit(), 2);
        EXPECT_EQ(client.err(), c.message);
    }
}

TEST_F(LinkHandler, XdgOpenOfALinkStartsAClientThatJoinsAndASecondLinkASecondClient) {
    relaytest::RelayProcess relay;
    ASSERT_TRUE(relay.waitListening()) << relay.err();
    const std::string name = relaytest::uniqueName("link");
    // The link csids used below, pres-pw and view-pw, match the last two fields of this
    // conference.
    relaytest::putConference({name, "Launch review", "", "view-pw", "pres-pw"});
    xtest::XvfbServer screen;
    ASSERT_TRUE(screen.ok());
    registerHandler();

    // DISPLAY is set only after registration, so registration still runs without a display.
    env["DISPLAY"] = screen.display();
    env["MARIVOLTE_TRACE"] = "1";
    env["QT_QPA_PLATFORM"] = "xcb";
    const std::string server = "127.0.0.1%3A" + std::to_string(relay.port());
    // The name has a space, an ampersand and a non-ASCII letter, all percent-encoded.
    Process first({"xdg-open", "marivolte://join?server=" + server + "&cname=" + name + "&csid=pres-pw&uname=Ann%20%26%20Zo%C3%AB"},
                  env, file("first.out"), file("first.err"));
    ASSERT_TRUE(first.started());
    // The window title carries the conference title from the database, which shows the client
    // reached the relay; the relay's output is printed on failure.
    ASSERT_TRUE(first.waitForErr("CMainFrame::setWindowTitle Launch review - Marivolte Meeting"))
        << first.err() << relay.out() << relay.err();
    // The traced member list shows the name percent-decoded, with its lines ending in \r\n.
    ASSERT_TRUE(first.waitForErr("CWebMeetingView::members Ann & Zo\xc3\xab\r\n")) << first.err();

    // The values come in another order than in the first link, so the client's parsing must not
    // depend on their order.
    Process second({"xdg-open", "marivolte://join?uname=Bob&csid=view-pw&cname=" + name + "&server=" + server}, env,
                   file("second.out"), file("second.err"));
    ASSERT_TRUE(second.waitForErr("CMainFrame::setViewerMode")) << second.err();
    // The first client's member list now has both names joined by "|", so the second client joined
    // the same conference.
    EXPECT_TRUE(first.waitForErr("Ann & Zo\xc3\xab|Bob\r\n")) << first.err();
    // Both clients still run: a second link does not replace the first client.
    EXPECT_EQ(first.waitExit(0ms), -1);
    EXPECT_EQ(second.waitExit(0ms), -1);
}

// With a display, a refused link is shown in a box, and the client only exits once the box is
// confirmed.
TEST_F(LinkHandler, ARefusedLinkOpenedOnADesktopIsExplainedInAMessageBox) {
    xtest::XvfbServer screen;
    ASSERT_TRUE(screen.ok());
    env["DISPLAY"] = screen.display();
    env["QT_QPA_PLATFORM"] = "xcb";
    Process client({MARIVOLTE_PROGRAM, "marivolte://join?server=h:1&cname=c&csid=i&uname=Ann%3BBob"}, env,
                   file("box.out"), file("box.err"));
    // Waiting for this stderr text confirms the refusal happened before the box is looked for.
    ASSERT_TRUE(client.waitForErr("the value of uname contains \";\""));
    // The box waits for the user: find it by its title, give it the focus and confirm it.
    std::map<std::string, std::optional<std::string>> xenv = env;
    // xdotool search --sync waits until a window title matches the anchored pattern, and timeout
    // 30 bounds that wait.
    Process search({"timeout", "30", "xdotool", "search", "--sync", "--name", "^Marivolte Meeting$"}, xenv,
                   file("search.out"), file("search.err"));
    ASSERT_EQ(search.waitExit(40s), 0) << search.err();
    // The first output line is the matching window's id.
    const std::string window = search.out().substr(0, search.out().find('\n'));
    EXPECT_EQ(client.waitExit(0ms), -1) << "ended before the box was confirmed";
    // windowfocus --sync waits until the window has the focus, so Return goes to the box.
    Process confirm({"xdotool", "windowfocus", "--sync", window, "key", "Return"}, xenv, file("key.out"), file("key.err"));
    ASSERT_EQ(confirm.waitExit(), 0) << confirm.err();
    // After confirmation the exit status is 2, as for a refused link without a display.
    EXPECT_EQ(client.waitExit(), 2) << client.err();
}
