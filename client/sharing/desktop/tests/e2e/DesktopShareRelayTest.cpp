// Desktop sharing end to end: a presenter session shares a private Xvfb screen through the
// real relay (with the real conference database) to viewer sessions that decode it. The
// viewers' images must equal the presenter's screen in the wire format; a window is drawn
// and moved, a third member joins mid-share, a viewer's 0xC1 pointer event moves the
// presenter's pointer (checked with xdotool), and ending the share whitens the viewers.
// Pictures of the presenter's screen and of each viewer's image go to the test output.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "client/session/EOController.h"
#include "client/session/tests/RecordingUi.h"
#include "client/sharing/desktop/AppShareViewer.h"
#include "client/sharing/desktop/DesktopShareHost.h"
#include "client/sharing/desktop/LockedImage.h"
#include "client/sharing/desktop/RelayFrames.h"
#include "client/sharing/rfb/ColourConverter.h"
#include "client/sharing/rfb/Translator.h"
#include "relay/tests/RelayHarness.h"
#include "tests/support/XvfbServer.h"
#include "wire/Utf.h"

// Xlib's macros (None, Status...) clash with names in the session headers: last.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "client/sharing/desktop/tests/XTestWindow.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 800, kHeight = 600;

// The controller is made after the host that sends through it.
class ForwardingSender : public session::DataSender {
public:
    session::DataSender* target = nullptr;
    bool sendAudioData(uint16_t p, std::span<const uint8_t> d) override { return target->sendAudioData(p, d); }
    bool sendVideoData(uint16_t p, std::span<const uint8_t> d) override { return target->sendVideoData(p, d); }
    bool sendTypedData(uint8_t t, uint16_t p, std::span<const uint8_t> d) override { return target->sendTypedData(t, p, d); }
};

struct Presenter {
    sessiontest::RecordingUi ui;
    ForwardingSender forward;
    DesktopShareHost host{forward};
    session::EOController controller{&ui, {nullptr, nullptr, &host, nullptr, nullptr}};
    Presenter() { forward.target = &controller; }
};

struct Viewer {
    sessiontest::RecordingUi ui;
    LockedImage image;
    AppShareViewer viewer{image};
    session::EOController controller{&ui, {nullptr, nullptr, nullptr, nullptr, &viewer}};
};

template <typename P>
void identify(P& p, uint16_t port, std::u16string_view cname, std::u16string_view csid, std::u16string_view uname) {
    p.controller.connection().setIdentity({wire::widen("127.0.0.1:" + std::to_string(port)), std::u16string(cname),
                                           std::u16string(csid), std::u16string(uname), u"direct"});
}

// The presenter's screen as X shows it, converted to the wire format and back to colours:
// the only difference a viewer may show.
struct Screen {
    int width = 0, height = 0;
    std::vector<std::uint32_t> rgb;
    rfb::Point pointer;
};

Screen grabScreen(Display* dpy, const rfb::PixelFormat& wire) {
    Screen s;
    s.width = DisplayWidth(dpy, 0);
    s.height = DisplayHeight(dpy, 0);
    XImage* img = XGetImage(dpy, DefaultRootWindow(dpy), 0, 0, s.width, s.height, AllPlanes, ZPixmap);
    rfb::Translator t;
    t.select(rfb::PixelFormat::rgb888(), wire);
    std::vector<std::uint8_t> out(std::size_t(s.width) * s.height * 4);
    t.translate(reinterpret_cast<const std::uint8_t*>(img->data), out.data(), img->bytes_per_line, s.width, s.height);
    const rfb::ColourConverter colours(wire);
    const int bpp = wire.bitsPerPixel / 8;
    s.rgb.resize(std::size_t(s.width) * s.height);
    for (std::size_t i = 0; i < s.rgb.size(); ++i) {
        std::uint32_t p = 0;
        std::memcpy(&p, out.data() + i * bpp, bpp);
        s.rgb[i] = colours.rgb(p);
    }
    XDestroyImage(img);
    Window r, c;
    int wx, wy;
    unsigned m;
    XQueryPointer(dpy, DefaultRootWindow(dpy), &r, &c, &s.pointer.x, &s.pointer.y, &wx, &wy, &m);
    return s;
}

// Pixels that differ, leaving out the cursor the capture draws in.
long differences(const Screen& want, const LockedImage::Snapshot& got) {
    if (got.width != want.width || got.height != want.height) return -1;
    long n = 0;
    for (int y = 0; y < want.height; ++y)
        for (int x = 0; x < want.width; ++x) {
            if (std::abs(x - want.pointer.x) < 40 && std::abs(y - want.pointer.y) < 40) continue;
            if (got.at(x, y) != want.rgb[std::size_t(y) * want.width + x]) ++n;
        }
    return n;
}

bool allWhite(const LockedImage::Snapshot& s) {
    if (s.pixels.empty()) return false;
    for (std::uint32_t p : s.pixels)
        if (p != 0xFFFFFF) return false;
    return true;
}

void writePpm(const fs::path& file, int w, int h, const std::vector<std::uint32_t>& rgb) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    out << "P6\n" << w << " " << h << "\n255\n";
    for (std::uint32_t p : rgb) {
        const char c[3] = {char(p >> 16), char(p >> 8), char(p)};
        out.write(c, 3);
    }
}

std::string run(const std::string& command) {
    std::string out;
    if (FILE* f = popen(command.c_str(), "r")) {
        char buf[256];
        while (fgets(buf, sizeof buf, f)) out += buf;
        pclose(f);
    }
    return out;
}

class DesktopShareRelay : public ::testing::Test {
protected:
    void SetUp() override {
        if (!xvfb.ok()) GTEST_SKIP() << "Xvfb is not available";
        xvfb.makeDefault();
        dpy = XOpenDisplay(xvfb.display().c_str());
        ASSERT_TRUE(dpy);
        ASSERT_TRUE(relay.waitListening()) << relay.err();
        relaytest::putConference({name, "Desktop review", "", "view", "pres"});
        outDir = fs::path(::testing::TempDir()) / "desktop-share-e2e";
        if (const char* d = std::getenv("TEST_OUTPUT_DIR")) outDir = fs::path(d) / "desktop-share-e2e";
    }
    void TearDown() override {
        if (dpy) XCloseDisplay(dpy);
    }
    // Waits until the viewer's image equals the presenter's screen; keeps both pictures.
    ::testing::AssertionResult showsScreen(Viewer& v, const std::string& picture, std::chrono::milliseconds timeout = 20s) {
        Screen want;
        long diff = -1;
        const auto until = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < until) {
            want = grabScreen(dpy, rfb::PixelFormat::wire16());
            if (v.image.waitFor([&](const LockedImage::Snapshot& s) { return (diff = differences(want, s)) == 0; }, 500ms))
                break;
        }
        const auto got = v.image.snapshot();
        writePpm(outDir / (picture + "-presenter.ppm"), want.width, want.height, want.rgb);
        writePpm(outDir / (picture + "-viewer.ppm"), got.width, got.height, got.pixels);
        if (diff == 0) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << diff << " pixels differ (" << got.width << "x" << got.height
                                             << "); pictures in " << outDir;
    }

    xtest::XvfbServer xvfb{kWidth, kHeight, 24};
    Display* dpy = nullptr;
    relaytest::RelayProcess relay;
    std::string name = relaytest::uniqueName("desktop");
    std::u16string cname = wire::utf8ToUtf16(name);
    fs::path outDir;
};

}  // namespace

TEST_F(DesktopShareRelay, ViewersSeeThePresentersScreenThroughTheRelay) {
    // Known content before sharing: a backdrop with stripes and a dialog-like window.
    xtest::TestWindow backdrop(xvfb.display(), 0, 0, kWidth, kHeight, 0x336699);
    for (int i = 0; i < 16; ++i)
        backdrop.fill(i * 50, 0, 25, kHeight, 0x010203u * static_cast<unsigned>(i * 13) + 0x102030);
    xtest::TestWindow dialog(xvfb.display(), 200, 150, 300, 200, 0xEEEEEE);
    dialog.fill(20, 20, 260, 30, 0x0000AA);
    dialog.fill(20, 70, 120, 100, 0xCC2200);
    XWarpPointer(dpy, None, DefaultRootWindow(dpy), 0, 0, 0, 0, 790, 590);
    XSync(dpy, False);

    Presenter ann;
    ann.host.setSendingRate(relayframes::rateForSpeed(10000));
    ann.host.setPixelDepth(16);
    identify(ann, relay.port(), cname, u"pres", u"Ann");
    ann.controller.startSession();
    ASSERT_TRUE(ann.ui.waitFor("members 1:Ann")) << ann.ui.dump();

    Viewer bob;
    identify(bob, relay.port(), cname, u"view", u"Bob");
    bob.controller.startSession();
    ASSERT_TRUE(bob.ui.waitFor("members 1:Ann 2:Bob")) << bob.ui.dump();

    ann.controller.requestDesktopSharing();
    ASSERT_TRUE(ann.ui.waitFor("presenting desktop=1 document=0")) << ann.ui.dump();
    ASSERT_TRUE(bob.ui.waitFor("presenter 1")) << bob.ui.dump();
    EXPECT_TRUE(showsScreen(bob, "1-shared"));
    EXPECT_EQ(bob.viewer.connection().width(), kWidth);

    // The presenter's screen changes: drawing, then the active window moves (a copy).
    dialog.fill(150, 70, 130, 100, 0x00AA55);
    EXPECT_TRUE(showsScreen(bob, "2-drawn"));
    XSetInputFocus(dpy, dialog.win, RevertToParent, CurrentTime);
    XSync(dpy, False);
    std::this_thread::sleep_for(1200ms);
    dialog.move(260, 190);
    EXPECT_TRUE(showsScreen(bob, "3-moved"));

    // A member who joins mid-share gets the init and a complete picture.
    Viewer cid;
    identify(cid, relay.port(), cname, u"view", u"Cid");
    cid.controller.startSession();
    ASSERT_TRUE(cid.ui.waitFor("members 1:Ann 2:Bob 3:Cid")) << cid.ui.dump();
    EXPECT_TRUE(showsScreen(cid, "4-joined"));
    EXPECT_TRUE(showsScreen(bob, "4-joined-bob"));

    // A pointer event from a viewer (0xC1 to the presenter) is dropped while the presenter
    // has not allowed remote control, and moves the presenter's pointer once allowed.
    const std::vector<std::uint8_t> pointer = {5, 0, 0x01, 0x2C, 0x00, 0x64};  // (300, 100), no buttons
    ASSERT_TRUE(bob.controller.sendTypedData(relayframes::kInput, bob.controller.presenterNumber(), pointer));
    for (int i = 0; i < 200 && ann.controller.droppedInputFrames() == 0; ++i) std::this_thread::sleep_for(25ms);
    EXPECT_EQ(ann.controller.droppedInputFrames(), 1u);
    EXPECT_EQ(run("DISPLAY=" + xvfb.display() + " xdotool getmouselocation 2>&1").find("x:300 y:100"), std::string::npos);
    ann.controller.setRemoteControlAllowed(true);
    ASSERT_TRUE(bob.controller.sendTypedData(relayframes::kInput, bob.controller.presenterNumber(), pointer));
    std::string where;
    for (int i = 0; i < 100 && where.find("x:300 y:100") == std::string::npos; ++i) {
        std::this_thread::sleep_for(50ms);
        where = run("DISPLAY=" + xvfb.display() + " xdotool getmouselocation 2>&1");
    }
    EXPECT_NE(where.find("x:300 y:100"), std::string::npos) << where;

    // Ending the share resets the viewers: their images turn white.
    ann.controller.endDesktopSharing();
    EXPECT_TRUE(bob.image.waitFor(allWhite, 10s));
    EXPECT_TRUE(cid.image.waitFor(allWhite, 10s));
    EXPECT_FALSE(bob.viewer.streamStarted());
    const auto white = bob.image.snapshot();
    writePpm(outDir / "5-ended-viewer.ppm", white.width, white.height, white.pixels);

    // Sharing again restarts the viewers with the next init.
    ann.controller.requestDesktopSharing();
    ASSERT_TRUE(bob.ui.waitFor("presenter 1")) << bob.ui.dump();
    EXPECT_TRUE(showsScreen(bob, "6-again"));
    ann.controller.endDesktopSharing();
}
