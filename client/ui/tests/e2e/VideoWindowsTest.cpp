// Video between real Marivolte programs on their own Xvfb displays, through the real relay
// and database: Alice sends the virtual camera's test pattern ("Send Video"), Bob sees a tile
// labelled "Alice" whose picture shows the pattern's colour bars, his video column opens to
// 170 pixels and closes again after Alice stops; Carol, joining mid-stream, shows a picture
// only from a key frame on; switching "Send Video" off and on starts again with a key frame.
// Screenshots are kept.
#include <gtest/gtest.h>

#include <array>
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

const xtest::ClientProgram::Environment kPatternCamera{{"MARIVOLTE_CAMERA", "pattern"}};

// Waits until a line of the log, from `from` on, contains `text`; the end of that line (the
// line itself in `line`), or npos.
std::size_t waitLog(const fs::path& log, const std::string& text, std::size_t from = 0,
                    std::chrono::milliseconds timeout = 40s, std::string* line = nullptr) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    do {
        const std::string all = xtest::readText(log);
        const std::size_t at = from <= all.size() ? all.find(text, from) : std::string::npos;
        if (at != std::string::npos) {
            const std::size_t begin = all.rfind('\n', at) == std::string::npos ? 0 : all.rfind('\n', at) + 1;
            std::size_t end = all.find('\n', at);
            if (end == std::string::npos) end = all.size();
            if (line) *line = all.substr(begin, end - begin);
            return end;
        }
        std::this_thread::sleep_for(100ms);
    } while (std::chrono::steady_clock::now() < until);
    return std::string::npos;
}

// The value after "key=" in a trace line.
std::string field(const std::string& line, const std::string& key) {
    const std::size_t at = line.find(key + "=");
    if (at == std::string::npos) return {};
    const std::size_t begin = at + key.size() + 1;
    return line.substr(begin, line.find_first_of(" \r", begin) - begin);
}

// Presentation > Send Video by keyboard, again until the log shows `effect` (a keystroke
// that reaches the window before it is ready is lost); the end of that line, or npos.
std::size_t toggleSendVideo(const std::string& display, const fs::path& log, const std::string& effect) {
    const std::size_t from = xtest::readText(log).size();
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (!xtest::onDisplay(display, "xdotool key --delay 150 alt+f Right Down Return")) continue;
        const std::size_t at = waitLog(log, effect, from, 10s);
        if (at != std::string::npos) return at;
        xtest::onDisplay(display, "xdotool key Escape Escape");
    }
    return std::string::npos;
}

// The eight colour bars of the test pattern as a 160-pixel-wide picture shows them: bar i
// spans 20 pixels; its middle must be within `tolerance` of the bar's colour.
bool barsAt(const xtest::Screenshot& s, int x0, int y, int tolerance) {
    static constexpr std::array<std::array<int, 3>, 8> bars{{
        {255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
        {255, 0, 255}, {255, 0, 0}, {0, 0, 255}, {0, 0, 0},
    }};
    for (int i = 0; i < 8; ++i) {
        const unsigned char* p = s.at(x0 + 20 * i + 10, y);
        for (int c = 0; c < 3; ++c)
            if (std::abs(int(p[c]) - bars[std::size_t(i)][std::size_t(c)]) > tolerance) return false;
    }
    return true;
}

// Where the picture's bars show in the left column (x below 400): its left edge, or -1.
int findBars(const xtest::Screenshot& s, int tolerance) {
    for (int y = 0; y < s.height; ++y)
        for (int x = 0; x + 160 <= std::min(s.width, 400); ++x)
            if (barsAt(s, x, y, tolerance)) return x;
    return -1;
}

}  // namespace

TEST(VideoWindows, BobSeesAlicesCameraInALabelledTileAndTheColumnFollowsTheStream) {
    xtest::XvfbServer aliceScreen(1280, 800, 24), bobScreen(1280, 800, 24), carolScreen(1280, 800, 24);
    if (!aliceScreen.ok() || !bobScreen.ok() || !carolScreen.ok()) GTEST_SKIP() << "Xvfb is not available";
    relaytest::RelayProcess relay;
    ASSERT_TRUE(relay.waitListening()) << relay.err();
    const std::string name = relaytest::uniqueName("videowin");
    relaytest::putConference({name, "Video", "", "view", "pres"});
    const fs::path out = xtest::outputFolder("video-windows");
    const std::string server = "server=127.0.0.1:" + std::to_string(relay.port()) + ";cname=" + name;
    const fs::path aliceLog = out / "alice.log", bobLog = out / "bob.log", carolLog = out / "carol.log";

    xtest::ClientProgram alice(aliceScreen.display(), {MARIVOLTE_PROGRAM, server + ";csid=pres;uname=Alice"}, aliceLog,
                                out / "alice-config", kPatternCamera);
    ASSERT_NE(waitLog(aliceLog, "CWebMeetingView::members Alice"), std::string::npos) << xtest::readText(aliceLog) << relay.err();
    xtest::ClientProgram bob(bobScreen.display(), {MARIVOLTE_PROGRAM, server + ";csid=view;uname=Bob"}, bobLog,
                                out / "bob-config", kPatternCamera);
    ASSERT_NE(waitLog(bobLog, "CWebMeetingView::members Alice|Bob"), std::string::npos)
        << xtest::readText(bobLog) << relay.out() << relay.err();

    // Presentation > Send Video on Alice's side.
    ASSERT_NE(toggleSendVideo(aliceScreen.display(), aliceLog, "get video device"), std::string::npos);
    std::string line;
    ASSERT_NE(waitLog(aliceLog, "VideoCapture::packet ", 0, 40s, &line), std::string::npos);
    EXPECT_EQ(field(line, "key"), "1") << "the first packet is a key frame";
    // Alice sees herself as participant 0.
    EXPECT_NE(waitLog(aliceLog, "VideoPanel::tileAdded participant=0 label=Alice"), std::string::npos);

    // Bob: a tile labelled with Alice's name, the column at 170 pixels, the pattern in the tile.
    ASSERT_NE(waitLog(bobLog, "VideoPanel::tileAdded ", 0, 40s, &line), std::string::npos);
    EXPECT_EQ(field(line, "label"), "Alice");
    const std::string aliceNumber = field(line, "participant");
    EXPECT_NE(waitLog(bobLog, " column=170"), std::string::npos);
    ASSERT_NE(waitLog(bobLog, "VideoPanelWidget::painted participant=" + aliceNumber), std::string::npos);
    int barsX = -1;
    for (int attempt = 0; attempt < 20 && barsX < 0; ++attempt) {
        barsX = findBars(xtest::screenshot(bobScreen.display(), out / "bob-tile.png"), 48);
        if (barsX < 0) std::this_thread::sleep_for(500ms);
    }
    EXPECT_GE(barsX, 0) << "no colour bars in Bob's video column; see " << out / "bob-tile.png";

    // Carol joins mid-stream: her first picture comes from a key frame.
    xtest::ClientProgram carol(carolScreen.display(), {MARIVOLTE_PROGRAM, server + ";csid=view;uname=Carol"}, carolLog,
                                out / "carol-config", kPatternCamera);
    ASSERT_NE(waitLog(carolLog, "VideoPanel::rendered participant=" + aliceNumber + " ", 0, 60s, &line),
              std::string::npos);
    EXPECT_EQ(field(line, "key"), "1") << "Carol drew a picture before any key frame";
    xtest::screenshot(carolScreen.display(), out / "carol-tile.png");

    // Send Video off: Alice's own tile goes at once, Bob's 5 seconds after the last packet,
    // and his video column closes.
    std::size_t mark = xtest::readText(aliceLog).size();
    ASSERT_NE(toggleSendVideo(aliceScreen.display(), aliceLog, "VideoCapture::stopCamera"), std::string::npos);
    EXPECT_NE(waitLog(aliceLog, "VideoPanel::tileRemoved participant=0", mark), std::string::npos);
    const std::size_t bobMark = waitLog(bobLog, "VideoPanel::tileRemoved participant=" + aliceNumber);
    ASSERT_NE(bobMark, std::string::npos);
    EXPECT_NE(waitLog(bobLog, " column=0", bobMark), std::string::npos);
    xtest::screenshot(bobScreen.display(), out / "bob-closed.png");

    // And on again: the first packet of the new camera run is a key frame, and Bob's tile returns.
    const std::size_t restarted = toggleSendVideo(aliceScreen.display(), aliceLog, "get video device");
    ASSERT_NE(restarted, std::string::npos);
    ASSERT_NE(waitLog(aliceLog, "VideoCapture::packet ", restarted, 40s, &line), std::string::npos);
    EXPECT_EQ(field(line, "key"), "1");
    EXPECT_NE(waitLog(bobLog, "VideoPanel::tileAdded participant=" + aliceNumber + " label=Alice", bobMark),
              std::string::npos);
}
