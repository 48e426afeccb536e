// The desktop capture on a private Xvfb: damage reports, polling, the moved active window as
// a copy, the cursor, and the image against what X shows.
#include <gtest/gtest.h>

#include <X11/Xutil.h>

#include <condition_variable>
#include <mutex>

#include "client/sharing/desktop/DesktopCapture.h"
#include "client/sharing/desktop/tests/XTestWindow.h"
#include "qvwphook/ThreadMessages.h"
#include "qvwphook/qvwphook.h"
#include "tests/support/XvfbServer.h"

using namespace std::chrono_literals;
using rfb::Rect;

namespace {

// Plays the server: always wants updates, collects what the capture reports.
class RecordingOwner : public capture::CaptureOwner {
public:
    Options options;
    std::mutex mutex;  // guards the fields below besides the update lock
    rfb::SimpleUpdateTracker tracker;
    bool wants = true;

    RecordingOwner() { tracker.setCopyEnabled(true); }
    Options captureOptions() override {
        std::lock_guard l(mutex);
        return options;
    }
    void setPollFullScreen(bool on) override {
        std::lock_guard l(mutex);
        options.pollFullScreen = on;
    }
    bool anyClientWantsUpdate() override {
        std::lock_guard l(mutex);
        return wants;
    }
    bool remoteInputReceived() override { return false; }
    rfb::UpdateTracker& serverTracker() override {
        cv.notify_all();
        return tracker;
    }
    std::condition_variable_any cv;
};

class Capture : public ::testing::Test {
protected:
    void SetUp() override {
        if (!xvfb.ok()) GTEST_SKIP() << "Xvfb is not available";
        xvfb.makeDefault();
        dpy = XOpenDisplay(xvfb.display().c_str());
        ASSERT_TRUE(dpy);
    }
    void TearDown() override {
        cap.reset();
        if (dpy) XCloseDisplay(dpy);
    }
    void startCapture() {
        cap = std::make_unique<capture::DesktopCapture>(owner);
        ASSERT_TRUE(cap->start());
        // The first cycles find the cursor drawn in; take them out of the way.
        for (int i = 0; i < 200 && cap->busyCycles() < 1; ++i) std::this_thread::sleep_for(10ms);
        std::this_thread::sleep_for(200ms);
        clear();
    }
    void clear() {
        std::lock_guard lock(cap->updateLock());
        owner.tracker.clearAll();
    }
    template <typename P>
    bool waitChanged(P pred, std::chrono::milliseconds timeout) {
        std::unique_lock lock(cap->updateLock());
        return owner.cv.wait_for(lock, timeout, [&] { return pred(owner.tracker.changedRegion()); });
    }
    std::uint32_t screenPixel(int x, int y) {
        XImage* img = XGetImage(dpy, DefaultRootWindow(dpy), x, y, 1, 1, AllPlanes, ZPixmap);
        const auto p = static_cast<std::uint32_t>(XGetPixel(img, 0, 0));
        XDestroyImage(img);
        return p;
    }
    std::uint32_t imagePixel(int x, int y) {
        std::lock_guard lock(cap->updateLock());
        const rfb::ImageView v = cap->image();
        return *reinterpret_cast<const std::uint32_t*>(v.at(x, y));
    }

    xtest::XvfbServer xvfb{640, 480, 24};
    Display* dpy = nullptr;
    RecordingOwner owner;
    std::unique_ptr<capture::DesktopCapture> cap;
};

}  // namespace

TEST_F(Capture, TheImageHoldsTheScreenAsSoonAsTheCaptureHasStarted) {
    xtest::TestWindow w(xvfb.display(), 0, 0, 640, 480, 0x00A0F0);
    owner.wants = false;  // no poll cycle runs: only start-up has grabbed
    cap = std::make_unique<capture::DesktopCapture>(owner);
    ASSERT_TRUE(cap->start());
    EXPECT_EQ(imagePixel(5, 5), 0x00A0F0u);
    EXPECT_EQ(imagePixel(600, 400), 0x00A0F0u);
    EXPECT_EQ(cap->busyCycles(), 0u);
}

TEST_F(Capture, DrawnAreasAreReportedAsTheirBlocksAndTheImageMatchesTheScreen) {
    owner.options.pollFullScreen = false;
    startCapture();
    EXPECT_EQ(cap->localFormat(), rfb::PixelFormat::rgb888());
    xtest::TestWindow w(xvfb.display(), 100, 100, 200, 100, 0x000000);
    clear();
    w.fill(10, 10, 20, 20, 0xFF8000);  // screen (110,110)-(130,130)
    ASSERT_TRUE(waitChanged([](const rfb::Region& r) { return !r.intersect(rfb::Region(Rect{110, 110, 130, 130})).isEmpty(); }, 3s));
    {
        std::lock_guard lock(cap->updateLock());
        const Rect bounds = owner.tracker.changedRegion().boundingRect();
        // Only blocks of 32 around the drawn square (blocks start at the reported corner).
        EXPECT_LE(bounds.width(), 64);
        EXPECT_LE(bounds.height(), 64);
    }
    EXPECT_EQ(imagePixel(115, 115), 0xFF8000u);
    EXPECT_EQ(imagePixel(115, 115), screenPixel(115, 115));

    // Drawing the same colour again changes no pixel: nothing is reported.
    clear();
    const auto cycles = cap->pollCycles();
    w.fill(10, 10, 20, 20, 0xFF8000);
    for (int i = 0; i < 100 && cap->pollCycles() < cycles + 1; ++i) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(100ms);
    std::lock_guard lock(cap->updateLock());
    EXPECT_TRUE(owner.tracker.changedRegion().intersect(rfb::Region(Rect{100, 100, 300, 200})).isEmpty());
}

// With the hooks held elsewhere the capture has no damage reports and asks for full-screen
// polling; the owner here decides whether it gets it.
class CaptureWithoutHooks : public Capture {
protected:
    void SetUp() override {
        Capture::SetUp();
        if (IsSkipped()) return;
        queue = std::make_unique<qvwp::ThreadMessageQueue>();
        ASSERT_EQ(SetHooks(queue->threadId(), 0xC100, 0xC101, 0xC102), 1);
    }
    void TearDown() override {
        Capture::TearDown();
        if (queue) UnSetHooks(queue->threadId());
    }
    std::unique_ptr<qvwp::ThreadMessageQueue> queue;
};

TEST_F(CaptureWithoutHooks, FullScreenPollingCoversTheScreenInFourCycles) {
    owner.options.pollFullScreen = true;
    owner.options.pollForeground = owner.options.pollUnderCursor = false;
    startCapture();
    xtest::TestWindow w(xvfb.display(), 0, 0, 640, 480, 0x0000FF);
    clear();
    // One band per cycle (cycles come with the 1000 ms tick): first a quarter of the screen...
    ASSERT_TRUE(waitChanged([](const rfb::Region& r) { return !r.isEmpty(); }, 3s));
    {
        std::lock_guard lock(cap->updateLock());
        const Rect b = owner.tracker.changedRegion().boundingRect();
        EXPECT_EQ(b.width(), 640);
        EXPECT_EQ(b.height(), 120);
        EXPECT_EQ(b.top % 120, 0);
    }
    // ...and after four cycles all of it.
    ASSERT_TRUE(waitChanged([](const rfb::Region& r) { return r.equals(rfb::Region(Rect{0, 0, 640, 480})); }, 6s));
    EXPECT_EQ(imagePixel(5, 470), 0x0000FFu);
}

TEST_F(CaptureWithoutHooks, ConsoleOnlyWindowPollingTakesConsoleWindowsOnly) {
    owner.options.pollFullScreen = false;
    owner.options.pollConsoleOnly = true;
    owner.options.pollUnderCursor = true;
    owner.options.pollForeground = false;
    cap = std::make_unique<capture::DesktopCapture>(owner);
    ASSERT_TRUE(cap->start());
    {
        std::lock_guard l(owner.mutex);
        ASSERT_TRUE(owner.options.pollFullScreen);  // asked for, as the hooks failed
        owner.options.pollFullScreen = false;       // refused here, to see window polling alone
    }
    std::this_thread::sleep_for(1500ms);
    xtest::TestWindow other(xvfb.display(), 0, 0, 100, 100, 0x00FF00, "XTerm");
    xtest::TestWindow console(xvfb.display(), 200, 0, 100, 100, 0x00FF00, "ConsoleWindowClass");
    clear();
    XWarpPointer(dpy, None, DefaultRootWindow(dpy), 0, 0, 0, 0, 50, 50);  // over the other
    XSync(dpy, False);
    std::this_thread::sleep_for(2500ms);
    EXPECT_NE(imagePixel(90, 90), screenPixel(90, 90));  // never grabbed
    XWarpPointer(dpy, None, DefaultRootWindow(dpy), 0, 0, 0, 0, 250, 50);  // over the console
    XSync(dpy, False);
    ASSERT_TRUE(waitChanged([](const rfb::Region& r) { return !r.intersect(rfb::Region(Rect{200, 0, 300, 100})).isEmpty(); }, 3s));
    EXPECT_EQ(imagePixel(260, 60), screenPixel(260, 60));
    EXPECT_NE(imagePixel(90, 90), screenPixel(90, 90));
}

TEST_F(Capture, MovingTheActiveWindowIsReportedAsACopy) {
    owner.options.pollFullScreen = false;
    startCapture();
    xtest::TestWindow w(xvfb.display(), 100, 100, 200, 120, 0x202020);
    for (int i = 0; i < 10; ++i) w.fill(i * 20, 0, 10, 120, 0x10 * static_cast<unsigned long>(i) << 8);
    std::this_thread::sleep_for(1500ms);  // at least one tick: the window is remembered
    clear();
    w.move(130, 110);
    rfb::Point offset;
    rfb::Region copied;
    {
        std::unique_lock lock(cap->updateLock());
        ASSERT_TRUE(owner.cv.wait_for(lock, 3s, [&] { return !owner.tracker.copiedRegion().isEmpty(); }));
        offset = owner.tracker.copyOffset();
        copied = owner.tracker.copiedRegion();
    }
    EXPECT_EQ(offset, (rfb::Point{30, 10}));
    EXPECT_TRUE(copied.equals(rfb::Region(Rect{130, 110, 330, 230})));
    // The copy was verified: the image equals the screen where the window now is.
    std::this_thread::sleep_for(1500ms);
    for (int x : {135, 200, 325})
        for (int y : {115, 200}) EXPECT_EQ(imagePixel(x, y), screenPixel(x, y)) << x << "," << y;
}

// A window's content scrolled up by one 16-pixel line (as a terminal or editor does with
// XCopyArea) is reported as one copy of the moved rows plus the exposed line as changed, not
// as a change of the whole area. The window is not moved, so this is not the active-window
// copy; the copy is checked against the pixels before it is reported. Both orders the capture
// can meet are driven: the copy and the new line in one capture pass (the server is grabbed
// around both, so neither the damage nor the grab can come between them), and the copy
// reported before the new line is drawn.
TEST_F(Capture, AScrolledAreaIsReportedAsACopyAndTheExposedLine) {
    owner.options.pollFullScreen = false;
    XWarpPointer(dpy, None, DefaultRootWindow(dpy), 0, 0, 0, 0, 635, 475);  // the cursor stays out of it
    XSync(dpy, False);
    startCapture();
    xtest::TestWindow w(xvfb.display(), 40, 40, 400, 300, 0xF0F0F0);
    for (int y = 0; y < 300; ++y) w.fill(0, y, 20 + (y * 37) % 360, 1, 0x101010u + static_cast<unsigned>(y % 7) * 0x030000u);
    std::this_thread::sleep_for(1500ms);
    auto copyReported = [&] {
        std::unique_lock lock(cap->updateLock());
        return owner.cv.wait_for(lock, 5s, [&] { return !owner.tracker.copiedRegion().isEmpty(); });
    };
    struct Order {
        const char* name;
        bool onePass;
        unsigned long lineColour;
    };
    for (const Order& order : {Order{"copy and new line in one pass", true, 0x2060A0}, Order{"copy first, then the new line", false, 0x60A020}}) {
        SCOPED_TRACE(order.name);
        clear();
        if (order.onePass) {
            XGrabServer(w.dpy);
            XCopyArea(w.dpy, w.win, w.win, w.gc, 0, 16, 400, 284, 0, 0);
            w.fill(0, 284, 400, 16, order.lineColour);
            XUngrabServer(w.dpy);
            XSync(w.dpy, False);
        } else {
            XCopyArea(w.dpy, w.win, w.win, w.gc, 0, 16, 400, 284, 0, 0);
            XSync(w.dpy, False);
            ASSERT_TRUE(copyReported());
            w.fill(0, 284, 400, 16, order.lineColour);
        }
        ASSERT_TRUE(copyReported());
        {
            std::lock_guard lock(cap->updateLock());
            EXPECT_EQ(owner.tracker.copyOffset(), (rfb::Point{0, -16}));
            EXPECT_TRUE(owner.tracker.copiedRegion().equals(rfb::Region(Rect{40, 40, 440, 324})));
        }
        // The exposed line arrives as changed; the moved rows above it do not.
        ASSERT_TRUE(waitChanged([](const rfb::Region& r) { return !r.intersect(rfb::Region(Rect{40, 324, 440, 340})).isEmpty(); }, 5s));
        {
            std::lock_guard lock(cap->updateLock());
            EXPECT_TRUE(owner.tracker.changedRegion().intersect(rfb::Region(Rect{40, 40, 440, 324})).isEmpty());
        }
        for (int y : {45, 200, 323, 330})
            for (int x : {42, 300}) EXPECT_EQ(imagePixel(x, y), screenPixel(x, y)) << x << "," << y;
    }
    EXPECT_GE(cap->scrollsFound(), 2u);
}
