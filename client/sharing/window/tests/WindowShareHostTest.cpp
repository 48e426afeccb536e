// The window-sharing host on a private Xvfb, with a real X window as the shared window and a
// real viewer decoding every frame: the picture equals the window's screen area, a move is a
// full update without init, a resize a new init (0xCC) that the viewer follows, a hidden or
// unfocused window sends nothing, a join gets the init and the picture again, a window partly
// off screen is shared in its on-screen part, and a full-screen update of noise larger than
// the 4,000,000-byte buffer arrives whole in several messages.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <random>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "client/sharing/desktop/AppShareViewer.h"
#include "client/sharing/desktop/LockedImage.h"
#include "client/sharing/window/WindowShareHost.h"
#include "tests/support/XvfbServer.h"

using namespace std::chrono_literals;
using windowshare::WindowShareHost;

namespace {

class RecordingSender : public session::DataSender {
public:
    bool sendAudioData(uint16_t, std::span<const uint8_t>) override { return false; }
    bool sendVideoData(uint16_t, std::span<const uint8_t>) override { return false; }
    bool sendTypedData(uint8_t type, uint16_t participant, std::span<const uint8_t> data) override {
        EXPECT_EQ(participant, 0);
        EXPECT_LE(data.size(), relayframes::kChunkSize);
        std::lock_guard lock(mutex);
        types.push_back(type);
        if (type == relayframes::kInit || (type == relayframes::kLast && !data.empty() && data[0] == 4 && lastWasEnd))
            ++initFrames;
        lastWasEnd = type == relayframes::kLast || type == relayframes::kInit;
        for (AppShareViewer* v : viewers) v->dataReceived(type, 1, data);
        return true;
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return types.size();
    }
    void attach(AppShareViewer& v) {
        std::lock_guard lock(mutex);
        viewers.push_back(&v);
    }
    std::mutex mutex;
    std::vector<std::uint8_t> types;
    int initFrames = 0;
    bool lastWasEnd = true;
    std::vector<AppShareViewer*> viewers;
};

struct Viewer {
    LockedImage image;
    AppShareViewer viewer{image};
    Viewer() { viewer.start(); }
    ~Viewer() { viewer.stop(); }
};

class WindowHost : public ::testing::Test {
protected:
    void SetUp() override {
        if (!xvfb.ok()) GTEST_SKIP() << "Xvfb is not available";
        xvfb.makeDefault();
        dpy = XOpenDisplay(xvfb.display().c_str());
        win = makeWindow(50, 40, 200, 120, 0xFF0000);
        XSetInputFocus(dpy, win, RevertToParent, CurrentTime);
        XSync(dpy, False);
        host.setPixelDepth(16);
        host.setSendingRate(100000);
        host.setWindowProvider([this] { return static_cast<unsigned long>(win); });
        sender.attach(viewer.viewer);
    }
    void TearDown() override {
        host.stopLoop();
        if (dpy) XCloseDisplay(dpy);
    }
    Window makeWindow(int x, int y, int w, int h, unsigned long colour) {
        XSetWindowAttributes a{};
        a.override_redirect = True;
        a.background_pixel = colour;
        Window made = XCreateWindow(dpy, DefaultRootWindow(dpy), x, y, unsigned(w), unsigned(h), 0, CopyFromParent,
                                    InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
        XMapRaised(dpy, made);
        XSync(dpy, False);
        return made;
    }
    void fill(int x, int y, int w, int h, unsigned long colour) {
        GC gc = XCreateGC(dpy, win, 0, nullptr);
        XSetForeground(dpy, gc, colour);
        XFillRectangle(dpy, win, gc, x, y, unsigned(w), unsigned(h));
        XFreeGC(dpy, gc);
        XSync(dpy, False);
    }
    // The screen's pixels of the area, as 0x00RRGGBB.
    std::vector<std::uint32_t> screenArea(int x, int y, int w, int h) {
        XImage* img = XGetImage(dpy, DefaultRootWindow(dpy), x, y, unsigned(w), unsigned(h), AllPlanes, ZPixmap);
        std::vector<std::uint32_t> out;
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i) out.push_back(std::uint32_t(XGetPixel(img, i, j)) & 0xFFFFFF);
        XDestroyImage(img);
        return out;
    }
    // The viewer shows exactly (or, with a tolerance per channel, about) the screen's area.
    bool viewerShows(Viewer& v, int x, int y, int w, int h, int tolerance = 0, std::chrono::milliseconds t = 10s) {
        const auto want = screenArea(x, y, w, h);
        return v.image.waitFor(
            [&](const LockedImage::Snapshot& s) {
                if (s.width != w || s.height != h) return false;
                for (std::size_t i = 0; i < want.size(); ++i) {
                    const std::uint32_t a = want[i], b = s.pixels[i];
                    for (int sh : {0, 8, 16})
                        if (std::abs(int((a >> sh) & 255) - int((b >> sh) & 255)) > tolerance) return false;
                }
                return true;
            },
            t);
    }
    bool waitCycles(std::uint64_t n) {
        const std::uint64_t until = host.cycles() + n;
        for (int i = 0; i < 400 && host.cycles() < until; ++i) std::this_thread::sleep_for(25ms);
        return host.cycles() >= until;
    }
    void startSharing() {
        host.targetDocumentWindow();
        host.start();
    }

    xtest::XvfbServer xvfb{640, 480, 24};
    Display* dpy = nullptr;
    Window win = 0;
    RecordingSender sender;
    WindowShareHost host{sender};
    Viewer viewer;
};

}  // namespace

TEST_F(WindowHost, ViewerSeesTheWindowAreaAndFollowsMovesAndResizes) {
    fill(20, 20, 60, 40, 0x0000FF);
    startSharing();
    ASSERT_TRUE(viewerShows(viewer, 50, 40, 200, 120));
    {
        std::lock_guard lock(sender.mutex);
        ASSERT_FALSE(sender.types.empty());
        EXPECT_EQ(sender.types.front(), relayframes::kInit);
    }
    // A move: the new content in full, no new init.
    const auto inits = host.initsSent();
    const auto updates = host.updatesSent();
    XMoveWindow(dpy, win, 300, 200);
    XSync(dpy, False);
    fill(0, 0, 10, 10, 0x00FF00);
    ASSERT_TRUE(viewerShows(viewer, 300, 200, 200, 120));
    for (int i = 0; i < 400 && host.updatesSent() <= updates; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_GT(host.updatesSent(), updates);
    EXPECT_EQ(host.initsSent(), inits);
    // A resize: a new init (0xCC) and the viewer's picture takes the new size.
    XResizeWindow(dpy, win, 150, 90);
    XSync(dpy, False);
    fill(0, 0, 150, 90, 0xFFFF00);
    ASSERT_TRUE(viewerShows(viewer, 300, 200, 150, 90));
    EXPECT_EQ(host.initsSent(), inits + 1);
    std::lock_guard lock(sender.mutex);
    EXPECT_EQ(sender.initFrames, 2);  // the first 0xC6 and the 0xCC one
}

TEST_F(WindowHost, NothingIsSentWhileHiddenOrBehind) {
    startSharing();
    ASSERT_TRUE(viewerShows(viewer, 50, 40, 200, 120));
    ASSERT_TRUE(waitCycles(2));
    // Another window takes the focus: changes stay unsent.
    Window other = makeWindow(400, 300, 100, 100, 0x00FF00);
    XSetInputFocus(dpy, other, RevertToParent, CurrentTime);
    XSync(dpy, False);
    ASSERT_TRUE(waitCycles(1));
    const std::size_t frames = sender.count();
    fill(0, 0, 200, 120, 0x0000FF);
    ASSERT_TRUE(waitCycles(3));
    EXPECT_EQ(sender.count(), frames);
    // Unmapped: still nothing, even with the focus back.
    XUnmapWindow(dpy, win);
    XSync(dpy, False);
    ASSERT_TRUE(waitCycles(3));
    EXPECT_EQ(sender.count(), frames);
    // Shown and in front again: the change arrives.
    XMapRaised(dpy, win);
    XSync(dpy, False);
    XSetInputFocus(dpy, win, RevertToParent, CurrentTime);
    fill(0, 0, 200, 120, 0x0000FF);
    EXPECT_TRUE(viewerShows(viewer, 50, 40, 200, 120));
}

TEST_F(WindowHost, AJoinerGetsTheInitAndThePicture) {
    fill(10, 10, 30, 30, 0x00FFFF);
    startSharing();
    ASSERT_TRUE(viewerShows(viewer, 50, 40, 200, 120));
    ASSERT_TRUE(waitCycles(2));  // idle now
    Viewer joiner;
    sender.attach(joiner.viewer);
    host.sendInitialScreenAgain();
    EXPECT_TRUE(viewerShows(joiner, 50, 40, 200, 120));
}

TEST_F(WindowHost, AWindowPartlyOffScreenIsSharedInItsVisiblePart) {
    XMoveWindow(dpy, win, -50, -30);
    XSync(dpy, False);
    startSharing();
    EXPECT_TRUE(viewerShows(viewer, 0, 0, 150, 90));
}

// Full-screen noise: at 16 bits its worst case passes the update buffer, so the update is
// cut into several messages, each inside the buffer, and the picture still arrives whole.
TEST(WindowHostLarge, AnUpdateLargerThanTheBufferArrivesInSeveralMessages) {
    xtest::XvfbServer xvfb{1920, 1080, 24};
    if (!xvfb.ok()) GTEST_SKIP() << "Xvfb is not available";
    xvfb.makeDefault();
    Display* dpy = XOpenDisplay(xvfb.display().c_str());
    XSetWindowAttributes a{};
    a.override_redirect = True;
    Window win = XCreateWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1920, 1080, 0, CopyFromParent, InputOutput,
                               CopyFromParent, CWOverrideRedirect, &a);
    XMapRaised(dpy, win);
    XSetInputFocus(dpy, win, RevertToParent, CurrentTime);
    XSync(dpy, False);
    XImage* noise = XGetImage(dpy, win, 0, 0, 1920, 1080, AllPlanes, ZPixmap);
    std::mt19937 rng(7);
    for (int y = 0; y < 1080; ++y)
        for (int x = 0; x < 1920; ++x) XPutPixel(noise, x, y, rng() & 0xFFFFFF);
    GC gc = XCreateGC(dpy, win, 0, nullptr);
    XPutImage(dpy, win, gc, noise, 0, 0, 0, 0, 1920, 1080);
    XSync(dpy, False);
    RecordingSender sender;
    Viewer viewer;
    sender.attach(viewer.viewer);
    {
        WindowShareHost host{sender};
        host.setPixelDepth(16);
        host.setSendingRate(1000000);
        host.setWindowProvider([win] { return static_cast<unsigned long>(win); });
        host.targetDocumentWindow();
        host.start();
        // 16-bit colour keeps the top 5 or 6 bits of each channel.
        const bool whole = viewer.image.waitFor(
            [&](const LockedImage::Snapshot& s) {
                if (s.width != 1920 || s.height != 1080) return false;
                for (int y = 0; y < 1080; y += 13)
                    for (int x = 0; x < 1920; x += 11) {
                        const std::uint32_t want = std::uint32_t(XGetPixel(noise, x, y)), got = s.at(x, y);
                        for (int sh : {0, 8, 16})
                            if (std::abs(int((want >> sh) & 255) - int((got >> sh) & 255)) > 8) return false;
                    }
                return true;
            },
            60s);
        EXPECT_TRUE(whole);
        EXPECT_GE(host.updatesSent(), 2u);
        host.stopLoop();
    }
    XFreeGC(dpy, gc);
    XDestroyImage(noise);
    XCloseDisplay(dpy);
}
