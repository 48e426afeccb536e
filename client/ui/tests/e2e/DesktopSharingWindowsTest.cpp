// Desktop sharing between two real Marivolte programs on two Xvfb displays, through the real
// relay and database: the presenter chooses Presentation > Share Desktop, a magenta block then
// appears on the presenter's screen, and the viewer's shared page must show it, under the tab
// "Shared Screen".
// Screenshots of both displays are kept.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "relay/tests/RelayHarness.h"
#include "tests/support/XvfbServer.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

fs::path outputFolder() {
    const char* d = std::getenv("TEST_OUTPUT_DIR");
    fs::path p = fs::path(d ? d : ::testing::TempDir().c_str()) / "desktop-sharing-windows";
    fs::create_directories(p);
    return p;
}

bool onDisplay(const std::string& display, const std::string& command) {
    return std::system(("DISPLAY=" + display + " " + command + " >/dev/null 2>&1").c_str()) == 0;
}

pid_t spawn(const std::string& display, const std::vector<std::string>& argv, const fs::path& log,
            const fs::path& config) {
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("DISPLAY", display.c_str(), 1);
        setenv("MARIVOLTE_TRACE", "1", 1);
        setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        setenv("LANG", "en_US.UTF-8", 1);
        setenv("LANGUAGE", "", 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        const int err = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(err, 2);
        dup2(err, 1);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    return pid;
}

void end(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(50ms);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

bool logHas(const fs::path& log, const std::string& line, std::chrono::milliseconds timeout = 20s) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    do {
        std::ifstream f(log);
        std::stringstream s;
        s << f.rdbuf();
        if (s.str().find(line) != std::string::npos) return true;
        std::this_thread::sleep_for(100ms);
    } while (std::chrono::steady_clock::now() < until);
    return false;
}

// Pixels of exactly this colour in a screenshot of the display (kept as PNG too).
long countColour(const std::string& display, const fs::path& png, unsigned r, unsigned g, unsigned b) {
    const fs::path ppm = png.string() + ".ppm";
    if (!onDisplay(display, "import -window root -depth 8 '" + ppm.string() + "'")) return -1;
    onDisplay(display, "convert '" + ppm.string() + "' '" + png.string() + "'");
    std::ifstream f(ppm, std::ios::binary);
    std::string magic;
    int w = 0, h = 0, max = 0;
    f >> magic >> w >> h >> max;
    f.get();
    std::vector<unsigned char> px(std::size_t(w) * h * 3);
    f.read(reinterpret_cast<char*>(px.data()), static_cast<std::streamsize>(px.size()));
    fs::remove(ppm);
    if (magic != "P6" || max != 255) return -1;
    long n = 0;
    for (std::size_t i = 0; i + 2 < px.size(); i += 3)
        if (px[i] == r && px[i + 1] == g && px[i + 2] == b) ++n;
    return n;
}

}  // namespace

TEST(DesktopSharingWindows, TheViewersSharedDocumentPageShowsThePresentersScreen) {
    xtest::XvfbServer presenterScreen(1280, 800, 24), viewerScreen(1280, 800, 24);
    if (!presenterScreen.ok() || !viewerScreen.ok()) GTEST_SKIP() << "Xvfb is not available";
    relaytest::RelayProcess relay;
    ASSERT_TRUE(relay.waitListening()) << relay.err();
    const std::string name = relaytest::uniqueName("deskwin");
    relaytest::putConference({name, "Shared desktop", "", "view", "pres"});
    const fs::path out = outputFolder();
    const std::string server = "server=127.0.0.1:" + std::to_string(relay.port()) + ";cname=" + name;

    const pid_t presenter = spawn(presenterScreen.display(), {MARIVOLTE_PROGRAM, server + ";csid=pres;uname=Presenter"},
                                  out / "presenter.log", out / "presenter-config");
    ASSERT_TRUE(logHas(out / "presenter.log", "CWebMeetingView::members Presenter"));
    const pid_t viewer = spawn(viewerScreen.display(), {MARIVOLTE_PROGRAM, server + ";csid=view;uname=Viewer"},
                               out / "viewer.log", out / "viewer-config");
    ASSERT_TRUE(logHas(out / "viewer.log", "CWebMeetingView::members Presenter|Viewer"));

    // Presentation > Share Desktop.
    ASSERT_TRUE(onDisplay(presenterScreen.display(), "xdotool key --delay 150 ctrl+shift+d"));
    ASSERT_TRUE(logHas(out / "viewer.log", "AppController::presenterSet"));
    // The viewer's tab names what is shared once the presenter's first picture says so.
    EXPECT_TRUE(logHas(out / "viewer.log", "CMainFrame::sharedPage Shared Screen"));

    // Something unmistakable on the presenter's screen, over the top-left of its window.
    const pid_t block = spawn(presenterScreen.display(),
                              {"display", "-size", "420x300", "-geometry", "+0+0", "xc:#FF00FF"},
                              out / "display.log", out / "presenter-config");
    long seen = 0;
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < until) {
        seen = countColour(viewerScreen.display(), out / "viewer.png", 255, 0, 255);
        if (seen >= 300 * 200) break;
        std::this_thread::sleep_for(500ms);
    }
    countColour(presenterScreen.display(), out / "presenter.png", 255, 0, 255);
    // Unscaled (the default option), the viewer's page shows the block at full size.
    EXPECT_GE(seen, 300 * 200) << "screenshots in " << out;
    end(block);
    end(viewer);
    end(presenter);
}
