// Desktop sharing between two real Marivolte programs on two Xvfb displays, through the real
// relay and database: the presenter chooses Presentation > Share Desktop, a magenta block then
// appears on the presenter's screen, and the viewer's shared page must show it, under the tab
// "Shared Screen".
// Screenshots of both displays are kept.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "relay/tests/RelayHarness.h"
#include "tests/support/ClientProgram.h"
#include "tests/support/Screenshot.h"
#include "tests/support/XvfbServer.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

bool logHas(const fs::path& log, const std::string& line, std::chrono::milliseconds timeout = 20s) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    do {
        if (xtest::readText(log).find(line) != std::string::npos) return true;
        std::this_thread::sleep_for(100ms);
    } while (std::chrono::steady_clock::now() < until);
    return false;
}

// Pixels of exactly this colour in a screenshot of the display (kept as PNG too).
long countColour(const std::string& display, const fs::path& png, unsigned char r, unsigned char g, unsigned char b) {
    const xtest::Screenshot s = xtest::screenshot(display, png);
    if (!s.ok()) return -1;
    long n = 0;
    for (std::size_t i = 0; i + 2 < s.rgb.size(); i += 3)
        if (s.rgb[i] == r && s.rgb[i + 1] == g && s.rgb[i + 2] == b) ++n;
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
    const fs::path out = xtest::outputFolder("desktop-sharing-windows");
    const std::string server = "server=127.0.0.1:" + std::to_string(relay.port()) + ";cname=" + name;

    xtest::ClientProgram presenter(presenterScreen.display(), {MARIVOLTE_PROGRAM, server + ";csid=pres;uname=Presenter"},
                                   out / "presenter.log", out / "presenter-config");
    ASSERT_TRUE(logHas(out / "presenter.log", "CWebMeetingView::members Presenter")) << xtest::readText(out / "presenter.log");
    xtest::ClientProgram viewer(viewerScreen.display(), {MARIVOLTE_PROGRAM, server + ";csid=view;uname=Viewer"},
                                out / "viewer.log", out / "viewer-config");
    ASSERT_TRUE(logHas(out / "viewer.log", "CWebMeetingView::members Presenter|Viewer"))
        << xtest::readText(out / "viewer.log") << relay.out() << relay.err();

    // Presentation > Share Desktop. A key sent to a fresh Xvfb display can be lost before the
    // window takes the keyboard: pressed again until the frame runs a command.
    bool commanded = false;
    for (int attempt = 0; attempt < 5 && !commanded; ++attempt) {
        ASSERT_TRUE(xtest::onDisplay(presenterScreen.display(), "xdotool key --delay 150 ctrl+shift+d"));
        commanded = logHas(out / "presenter.log", "CMainFrame::command ", 5s);
    }
    ASSERT_TRUE(commanded) << "the presenter's window never took the key";
    ASSERT_TRUE(logHas(out / "viewer.log", "AppController::presenterSet")) << xtest::readText(out / "viewer.log");
    // The viewer's tab names what is shared once the presenter's first picture says so.
    EXPECT_TRUE(logHas(out / "viewer.log", "CMainFrame::sharedPage Shared Screen"));

    // Something unmistakable on the presenter's screen, over the top-left of its window.
    xtest::ClientProgram block(presenterScreen.display(),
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
}
