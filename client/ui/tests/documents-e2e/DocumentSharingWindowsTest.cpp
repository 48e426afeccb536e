// Document sharing between two real Marivolte programs on two Xvfb displays, through the real
// relay and database. The presenter opens a three-slide deck (red, green, blue) through
// Presentation > Open Document > Open Powerpoint Slide Show and the "Select a File to
// Present" dialog, answers the tip, and shares the page with "Share Document"; the viewer's
// "Shared Document" page must show the slide as the presenter's page does, and follow Page
// Down to the green slide; a participant joining afterwards gets the picture too, and when
// the presenter's window shrinks the viewer's picture follows. Everything
// is driven with xdotool as a person would; screenshots of every display are kept.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "client/documents/tests/Fixtures.h"
#include "relay/tests/RelayHarness.h"
#include "tests/support/ClientProgram.h"
#include "tests/support/Screenshot.h"
#include "tests/support/XvfbServer.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

xtest::ClientProgram::Environment docProfile(const std::string& folder) {
    return {{"MARIVOLTE_DOC_PROFILE", folder}};
}

bool waitFor(const std::function<bool()>& condition, std::chrono::seconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    do {
        if (condition()) return true;
        std::this_thread::sleep_for(200ms);
    } while (std::chrono::steady_clock::now() < until);
    return false;
}

bool logHas(const fs::path& log, const std::string& line, std::chrono::seconds timeout = 60s) {
    return waitFor([&] { return xtest::readText(log).find(line) != std::string::npos; }, timeout);
}

bool windowShown(const std::string& display, const std::string& title) {
    return xtest::onDisplay(display, "xdotool search --onlyvisible --name '^" + title + "$'");
}

// Whether the screen shows the selection colour of menus (a saturated blue) at x, y.
bool selected(const std::string& display, int x, int y) {
    const std::string command = "DISPLAY=" + display + " import -window root -crop 1x1+" + std::to_string(x) + "+" +
                                std::to_string(y) + " -depth 8 txt:- 2>/dev/null";
    FILE* p = popen(command.c_str(), "r");
    if (!p) return false;
    char line[256];
    std::string text;
    while (std::fgets(line, sizeof line, p)) text += line;
    pclose(p);
    const auto hash = text.find(" #");  // past the header line, which starts with "#"
    if (hash == std::string::npos || hash + 8 > text.size()) return false;
    const unsigned long rgb = std::strtoul(text.substr(hash + 2, 6).c_str(), nullptr, 16);
    const int r = int(rgb >> 16 & 0xFF), g = int(rgb >> 8 & 0xFF), b = int(rgb & 0xFF);
    return b > 150 && b > r + 80 && b > g + 20;
}

// Where a colour fills the screen: the bounding box and the number of pixels of that colour
// (within a tolerance: the wire carries fewer bits per channel than the screen).
struct Patch {
    long pixels = 0;
    int left = 0, top = 0, right = -1, bottom = -1;
    int width() const { return right - left + 1; }
    int height() const { return bottom - top + 1; }
};

// Takes a screenshot of the display (kept as PNG) and finds the colour in it.
Patch findColour(const std::string& display, const fs::path& png, int r, int g, int b) {
    Patch p;
    const xtest::Screenshot s = xtest::screenshot(display, png);
    if (!s.ok()) return p;
    const int w = s.width, h = s.height;
    p.left = w;
    p.top = h;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const unsigned char* c = s.at(x, y);
            if (std::abs(c[0] - r) > 12 || std::abs(c[1] - g) > 12 || std::abs(c[2] - b) > 12) continue;
            ++p.pixels;
            p.left = std::min(p.left, x);
            p.top = std::min(p.top, y);
            p.right = std::max(p.right, x);
            p.bottom = std::max(p.bottom, y);
        }
    return p;
}

// The slide as the presenter's page shows it: a filled box of at least 200 x 100 pixels.
bool isSlide(const Patch& p) { return p.width() >= 200 && p.height() >= 100 && p.pixels >= p.width() * p.height() * 9 / 10; }

// The slide's own proportions (28 x 15.75 cm), within a few pixels.
bool slideShaped(const Patch& p) { return isSlide(p) && std::abs(p.width() * 9 - p.height() * 16) <= 16 * 3; }

// Waits until the colour fills a slide-shaped box that two screenshots in a row agree on: the
// page is laid out and painted, not caught halfway.
bool settledSlide(const std::string& display, const fs::path& png, int r, int g, int b, Patch& out,
                  const std::function<bool(const Patch&)>& also = {}) {
    Patch last;
    return waitFor(
        [&] {
            out = findColour(display, png, r, g, b);
            const bool settled = slideShaped(out) && (!also || also(out)) && out.width() == last.width() &&
                                 out.height() == last.height() && out.left == last.left && out.top == last.top;
            last = out;
            return settled;
        },
        60s);
}

}  // namespace

TEST(DocumentSharingWindows, TheViewerSeesThePresentersSlideAndFollowsPageDown) {
    const auto& fx = docfixtures::files(DOC_RENDERER_PROGRAM);
    xtest::XvfbServer presenterScreen(1280, 800, 24), viewerScreen(1280, 800, 24);
    if (!presenterScreen.ok() || !viewerScreen.ok()) GTEST_SKIP() << "Xvfb is not available";
    relaytest::RelayProcess relay;
    ASSERT_TRUE(relay.waitListening()) << relay.err();
    const std::string name = relaytest::uniqueName("docwin");
    relaytest::putConference({name, "Shared document", "", "view", "pres"});
    const fs::path out = xtest::outputFolder("document-sharing-windows");
    const std::string server = "server=127.0.0.1:" + std::to_string(relay.port()) + ";cname=" + name;
    const std::string& ps = presenterScreen.display();
    // Both screens as they are now, for a failure's message.
    const auto snap = [&] {
        xtest::onDisplay(ps, "import -window root '" + (out / "presenter-failed.png").string() + "'");
        xtest::onDisplay(viewerScreen.display(), "import -window root '" + (out / "viewer-failed.png").string() + "'");
        return "screenshots in " + out.string();
    };

    xtest::ClientProgram presenter(ps, {MARIVOLTE_PROGRAM, server + ";csid=pres;uname=Presenter"},
                                   out / "presenter.log", out / "presenter-config", docProfile(fx.profile));
    ASSERT_TRUE(logHas(out / "presenter.log", "CWebMeetingView::members Presenter"));
    xtest::ClientProgram viewer(viewerScreen.display(), {MARIVOLTE_PROGRAM, server + ";csid=view;uname=Viewer"},
                                out / "viewer.log", out / "viewer-config", docProfile(fx.profile + "-viewer"));
    ASSERT_TRUE(logHas(out / "viewer.log", "CWebMeetingView::members Presenter|Viewer"));

    // Presentation > Open Document > Open Powerpoint Slide Show, with the mouse: the places
    // of the menu bar title and the entries in this layout (window at the top left, DejaVu).
    // Each step waits until the entry it aims at shows the selection colour.
    // The window may still be coming up: a click that opened nothing is given again.
    ASSERT_TRUE(waitFor(
        [&] {
            return xtest::onDisplay(ps, "xdotool mousemove 82 8 click 1") &&
                   waitFor([&] { return selected(ps, 60, 8); }, 3s);
        },
        60s))
        << snap();
    ASSERT_TRUE(xtest::onDisplay(ps, "xdotool mousemove 118 163 click 1"));
    ASSERT_TRUE(waitFor([&] { return selected(ps, 75, 163); }, 20s)) << snap();
    ASSERT_TRUE(xtest::onDisplay(ps, "xdotool mousemove 300 163 mousemove 470 163"));
    ASSERT_TRUE(waitFor([&] { return selected(ps, 560, 163); }, 20s)) << snap();
    ASSERT_TRUE(xtest::onDisplay(ps, "xdotool click 1"));
    ASSERT_TRUE(waitFor([&] { return windowShown(ps, "Select a File to Present"); }, 30s))
        << "no file dialog; " << snap();
    ASSERT_TRUE(xtest::onDisplay(ps, "xdotool search --onlyvisible --name '^Select a File to Present$' windowfocus --sync"));
    ASSERT_TRUE(xtest::onDisplay(ps, "xdotool type --delay 30 '" + fx.ppt + "'"));
    ASSERT_TRUE(xtest::onDisplay(ps, "xdotool key Return"));
    // The tip follows every opening; OK closes it.
    ASSERT_TRUE(waitFor([&] { return windowShown(ps, "Tip - Marivolte Meeting"); }, 60s))
        << "no tip; " << snap();
    ASSERT_TRUE(logHas(out / "presenter.log", "DocumentPresenter::present shown PowerPoint.Show type=2 parts=3"))
        << snap();
    // Return on the tip (focused first: without a window manager keys go where the focus is).
    ASSERT_TRUE(waitFor(
        [&] {
            // A Return more after the tip went would reach the slide show.
            if (!windowShown(ps, "Tip - Marivolte Meeting")) return true;
            xtest::onDisplay(ps, "xdotool search --onlyvisible --name '^Tip - Marivolte Meeting$' windowfocus");
            xtest::onDisplay(ps, "xdotool key Return");
            return waitFor([&] { return !windowShown(ps, "Tip - Marivolte Meeting"); }, 3s);
        },
        30s))
        << snap();

    // The main window takes the focus back (no window manager does it here): its keys and
    // shortcuts work only while it is the active window.
    ASSERT_TRUE(xtest::onDisplay(ps, "xdotool mousemove 500 420 search --onlyvisible --name '^Shared document - Marivolte Meeting' windowfocus"))
        << snap();
    // The first slide fills the presenter's page.
    Patch shown;
    ASSERT_TRUE(settledSlide(ps, out / "presenter.png", 255, 0, 0, shown)) << snap();

    // Presentation > Share Document (its key), then the viewer shows the same slide unscaled.
    ASSERT_TRUE(xtest::onDisplay(ps, "xdotool key ctrl+shift+s"));
    ASSERT_TRUE(logHas(out / "viewer.log", "AppController::presenterSet")) << snap();
    Patch seen;
    EXPECT_TRUE(waitFor(
        [&] {
            seen = findColour(viewerScreen.display(), out / "viewer.png", 255, 0, 0);
            return isSlide(seen) && std::abs(seen.width() - shown.width()) <= 2 &&
                   std::abs(seen.height() - shown.height()) <= 2;
        },
        60s))
        << "presenter's slide " << shown.width() << "x" << shown.height() << ", viewer's " << seen.width() << "x"
        << seen.height() << "; " << snap();

    // Page Down on the presenter: the green slide, and the viewer's picture follows.
    ASSERT_TRUE(xtest::onDisplay(ps, "xdotool key Next"));
    ASSERT_TRUE(logHas(out / "presenter.log", "CDocumentView::slide 1")) << snap();
    ASSERT_TRUE(settledSlide(ps, out / "presenter.png", 0, 255, 0, shown)) << snap();
    EXPECT_TRUE(waitFor(
        [&] {
            seen = findColour(viewerScreen.display(), out / "viewer.png", 0, 255, 0);
            return isSlide(seen) && std::abs(seen.width() - shown.width()) <= 2 &&
                   std::abs(seen.height() - shown.height()) <= 2;
        },
        60s))
        << snap();
    EXPECT_EQ(findColour(viewerScreen.display(), out / "viewer.png", 255, 0, 0).pixels, 0);

    // A participant joining mid-share gets the picture (the host sends it again on the join).
    xtest::XvfbServer lateScreen(1280, 800, 24);
    ASSERT_TRUE(lateScreen.ok());
    xtest::ClientProgram late(lateScreen.display(), {MARIVOLTE_PROGRAM, server + ";csid=view;uname=Late"},
                              out / "late.log", out / "late-config", docProfile(fx.profile + "-late"));
    EXPECT_TRUE(waitFor(
        [&] {
            seen = findColour(lateScreen.display(), out / "late.png", 0, 255, 0);
            return isSlide(seen) && std::abs(seen.width() - shown.width()) <= 2 &&
                   std::abs(seen.height() - shown.height()) <= 2;
        },
        60s))
        << "late joiner's slide " << seen.width() << "x" << seen.height() << "; " << snap();

    // A smaller presenter's window: a smaller page and slide, a new init, and the viewers follow.
    const Patch before = shown;
    ASSERT_TRUE(xtest::onDisplay(ps, "xdotool search --onlyvisible --name '^Shared document - Marivolte Meeting' windowsize 900 600"));
    ASSERT_TRUE(settledSlide(ps, out / "presenter.png", 0, 255, 0, shown,
                             [&](const Patch& p) { return p.width() < before.width() - 50; }))
        << snap();
    EXPECT_TRUE(waitFor(
        [&] {
            seen = findColour(viewerScreen.display(), out / "viewer.png", 0, 255, 0);
            return isSlide(seen) && std::abs(seen.width() - shown.width()) <= 2 &&
                   std::abs(seen.height() - shown.height()) <= 2;
        },
        60s))
        << "after the resize: presenter's slide " << shown.width() << "x" << shown.height() << ", viewer's "
        << seen.width() << "x" << seen.height() << "; " << snap();
}
