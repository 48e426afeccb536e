// The hook library against a private Xvfb: the exports' results, damage and cursor reports
// reaching the hooked thread's queue, a full queue, a lost thread, and the input filters
// letting synthetic input through, reports that keep coming through a burst of drawing.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/cursorfont.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "qvwphook/ThreadMessages.h"
#include "qvwphook/qvwphook.h"
#include "tests/support/XvfbServer.h"

using namespace std::chrono_literals;

namespace {

constexpr unsigned kRect = 0xC200, kCopy = 0xC201, kCursor = 0xC202;

struct Box {
    int left, top, right, bottom;
};
Box unpack(const qvwp::ThreadMessage& m) {
    auto s16 = [](std::uintptr_t v) { return static_cast<int>(static_cast<std::int16_t>(v & 0xFFFF)); };
    const auto l = static_cast<std::uintptr_t>(m.lParam);
    return {s16(m.wParam), s16(m.wParam >> 16), s16(l), s16(l >> 16)};
}

class HookLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        if (!xvfb.ok()) GTEST_SKIP() << "Xvfb is not available";
        xvfb.makeDefault();
        dpy = XOpenDisplay(xvfb.display().c_str());
        ASSERT_TRUE(dpy);
        XSetWindowAttributes a{};
        a.override_redirect = True;
        a.background_pixel = 0;
        win = XCreateWindow(dpy, DefaultRootWindow(dpy), 50, 60, 300, 200, 0, CopyFromParent, InputOutput,
                            CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
        XSelectInput(dpy, win, KeyPressMask | KeyReleaseMask);
        XMapRaised(dpy, win);
        XSync(dpy, False);
        gc = XCreateGC(dpy, win, 0, nullptr);
    }
    void TearDown() override {
        if (!dpy) return;
        XFreeGC(dpy, gc);
        XCloseDisplay(dpy);
    }
    void draw(int x, int y, int w, int h, unsigned long colour) {
        XSetForeground(dpy, gc, colour);
        XFillRectangle(dpy, win, gc, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h));
        XSync(dpy, False);
    }
    // Waits for a rectangle message whose box covers the given screen box.
    bool waitCovered(qvwp::ThreadMessageQueue& q, Box want, std::chrono::milliseconds timeout = 3s) {
        const auto until = std::chrono::steady_clock::now() + timeout;
        qvwp::ThreadMessage m;
        while (std::chrono::steady_clock::now() < until) {
            if (!q.wait(m, 50ms)) continue;
            if (m.message != kRect) continue;
            const Box b = unpack(m);
            if (b.left <= want.left && b.top <= want.top && b.right >= want.right && b.bottom >= want.bottom)
                return true;
        }
        return false;
    }
    void drain(qvwp::ThreadMessageQueue& q, std::chrono::milliseconds settle = 300ms) {
        qvwp::ThreadMessage m;
        while (q.wait(m, settle)) {
        }
    }

    xtest::XvfbServer xvfb{800, 600, 24};
    Display* dpy = nullptr;
    Window win = 0;
    GC gc = nullptr;
};

}  // namespace

TEST_F(HookLibrary, ExportsAnswerAsDocumented) {
    EXPECT_EQ(HooksType(), 0);
    EXPECT_EQ(SetHooks(0, kRect, kCopy, kCursor), 0);
    qvwp::ThreadMessageQueue q;
    ASSERT_EQ(SetHooks(q.threadId(), kRect, kCopy, kCursor), 1);
    EXPECT_EQ(SetHooks(q.threadId(), kRect, kCopy, kCursor), 0) << "a second hooking is refused";
    EXPECT_EQ(SetHooks(q.threadId() + 1, kRect, kCopy, kCursor), 0);
    EXPECT_EQ(UnSetHooks(q.threadId() + 1), 0) << "not the hooked thread";
    EXPECT_EQ(UnSetHooks(q.threadId()), 1);
    EXPECT_EQ(UnSetHooks(q.threadId()), 0) << "already forgotten";
    EXPECT_EQ(SetHooks(q.threadId(), kRect, kCopy, kCursor), 1) << "hookable again";
    EXPECT_EQ(UnSetHooks(q.threadId()), 1);
}

TEST_F(HookLibrary, DrawingAndCursorChangesAreReportedToTheHookedThread) {
    qvwp::ThreadMessageQueue q;
    ASSERT_EQ(SetHooks(q.threadId(), kRect, kCopy, kCursor), 1);
    drain(q);
    draw(10, 20, 30, 40, 0xFF0000);
    EXPECT_TRUE(waitCovered(q, {60, 80, 90, 120}));

    // A new cursor under the pointer is a cursor message.
    XWarpPointer(dpy, None, win, 0, 0, 0, 0, 100, 100);
    const Cursor c = XCreateFontCursor(dpy, XC_hand2);
    XDefineCursor(dpy, win, c);
    XSync(dpy, False);
    bool cursor = false;
    qvwp::ThreadMessage m;
    for (auto until = std::chrono::steady_clock::now() + 3s; !cursor && std::chrono::steady_clock::now() < until;)
        if (q.wait(m, 50ms) && m.message == kCursor) cursor = true;
    EXPECT_TRUE(cursor);
    XFreeCursor(dpy, c);
    EXPECT_EQ(UnSetHooks(q.threadId()), 1);
    drain(q);
    draw(0, 0, 10, 10, 0x00FF00);
    EXPECT_FALSE(q.wait(m, 500ms)) << "no reports after UnSetHooks";
}

TEST_F(HookLibrary, AFullQueueDelaysReportsInsteadOfLosingThem) {
    qvwp::ThreadMessageQueue q(2);
    ASSERT_EQ(SetHooks(q.threadId(), kRect, kCopy, kCursor), 1);
    drain(q);
    // Far more separate reports than the queue holds, nobody reading.
    for (int i = 0; i < 40; ++i) draw(i * 7, i * 4, 3, 3, 0x100000u * static_cast<unsigned>(i + 1));
    std::this_thread::sleep_for(300ms);
    EXPECT_LE(q.size(), 2u);
    // Once the queue drains, what did not fit arrives merged: the last square is covered.
    EXPECT_TRUE(waitCovered(q, {50 + 39 * 7, 60 + 39 * 4, 50 + 39 * 7 + 3, 60 + 39 * 4 + 3}));
    EXPECT_EQ(UnSetHooks(q.threadId()), 1);
}

// The reporter must not sleep through a damage notification that its X library has already
// read off the socket while it was busy: with reports only on "region became non-empty", the
// missed one is never repeated and every later change goes unreported (the capture then
// waited seconds for its polls). A long burst of drawing makes that moment come up; after it,
// a last square must still be reported.
TEST_F(HookLibrary, ReportsKeepComingAfterALongBurstOfDrawing) {
    qvwp::ThreadMessageQueue q(1 << 16);  // room for every report: no overflow retries
    ASSERT_EQ(SetHooks(q.threadId(), kRect, kCopy, kCursor), 1);
    drain(q);
    for (int i = 0; i < 3000; ++i) draw((i * 13) % 280, (i * 7) % 180, 4, 4, 0x010203u * static_cast<unsigned>(i % 80));
    // Clear of the burst's squares (x < 284, y < 184), so its report is one whole rectangle.
    draw(290, 190, 8, 8, 0xFFFFFF);
    EXPECT_TRUE(waitCovered(q, {50 + 290, 60 + 190, 50 + 298, 60 + 198}, 5s));
    EXPECT_EQ(UnSetHooks(q.threadId()), 1);
}

// A capture thread that ends before its UnSetHooks arrives (or never sends one) must not keep
// the next capture from hooking: that capture would get no damage reports at all and find
// changes only by its slow band poll. The late UnSetHooks then leaves the new hooking alone.
TEST_F(HookLibrary, AThreadWhoseQueueWentAwayIsReplacedAtOnce) {
    unsigned long gone = 0;
    std::thread([&] {
        qvwp::ThreadMessageQueue q;
        gone = q.threadId();
        ASSERT_EQ(SetHooks(gone, kRect, kCopy, kCursor), 1);
    }).join();
    qvwp::ThreadMessageQueue q;
    ASSERT_EQ(SetHooks(q.threadId(), kRect, kCopy, kCursor), 1);
    EXPECT_EQ(UnSetHooks(gone), 0);
    drain(q);
    draw(10, 20, 30, 40, 0x00FF00);
    EXPECT_TRUE(waitCovered(q, {60, 80, 90, 120}));
    EXPECT_EQ(UnSetHooks(q.threadId()), 1);
}

TEST_F(HookLibrary, FiltersLetSyntheticInputThrough) {
    XSetInputFocus(dpy, win, RevertToParent, CurrentTime);
    XSync(dpy, False);
    ASSERT_EQ(SetKeyboardFilterHook(1), 1);
    ASSERT_EQ(SetMouseFilterHook(1), 1);
    const KeyCode kc = XKeysymToKeycode(dpy, XK_x);
    XTestFakeKeyEvent(dpy, kc, True, CurrentTime);
    XTestFakeKeyEvent(dpy, kc, False, CurrentTime);
    XSync(dpy, False);
    int presses = 0;
    for (auto until = std::chrono::steady_clock::now() + 2s; presses == 0 && std::chrono::steady_clock::now() < until;) {
        while (XPending(dpy)) {
            XEvent ev;
            XNextEvent(dpy, &ev);
            if (ev.type == KeyPress && ev.xkey.keycode == kc) ++presses;
        }
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(presses, 1);
    EXPECT_EQ(SetKeyboardFilterHook(0), 1);
    EXPECT_EQ(SetMouseFilterHook(0), 1);
}

namespace {

// The first physical (non-XTest) slave device of `use`, looked up while nobody grabs it (a
// grabbed slave floats and no longer says whether it is a keyboard).
int physicalDevice(Display* dpy, int use) {
    int n = 0, id = -1;
    XIDeviceInfo* devices = XIQueryDevice(dpy, XIAllDevices, &n);
    for (int i = 0; i < n && id < 0; ++i)
        if (devices[i].use == use && std::string(devices[i].name).find("XTEST") == std::string::npos)
            id = devices[i].deviceid;
    XIFreeDeviceInfo(devices);
    return id;
}

// Whether another client can grab the device: Success means nobody holds it (the grab is
// dropped again at once).
int grabDevice(Display* dpy, int id) {
    unsigned char mask[XIMaskLen(XI_LASTEVENT)] = {};
    XIEventMask em{id, static_cast<int>(sizeof mask), mask};
    const int result = XIGrabDevice(dpy, id, DefaultRootWindow(dpy), CurrentTime, None, XIGrabModeAsync,
                                    XIGrabModeAsync, False, &em);
    if (result == Success) XIUngrabDevice(dpy, id, CurrentTime);
    XSync(dpy, False);
    return result;
}

}  // namespace

TEST_F(HookLibrary, FiltersHoldThePhysicalDevicesUntilUnSetHooks) {
    int major = 2, minor = 0;
    ASSERT_EQ(XIQueryVersion(dpy, &major, &minor), Success);
    const int keyboard = physicalDevice(dpy, XISlaveKeyboard), mouse = physicalDevice(dpy, XISlavePointer);
    ASSERT_GT(keyboard, 0) << "Xvfb offers a physical keyboard";
    ASSERT_GT(mouse, 0);
    ASSERT_EQ(grabDevice(dpy, keyboard), Success);
    ASSERT_EQ(SetKeyboardFilterHook(1), 1);
    EXPECT_EQ(grabDevice(dpy, keyboard), AlreadyGrabbed);
    EXPECT_EQ(grabDevice(dpy, mouse), Success) << "the mouse filter is still off";
    ASSERT_EQ(SetMouseFilterHook(1), 1);
    EXPECT_EQ(grabDevice(dpy, mouse), AlreadyGrabbed);
    qvwp::ThreadMessageQueue q;
    ASSERT_EQ(SetHooks(q.threadId(), kRect, kCopy, kCursor), 1);
    EXPECT_EQ(UnSetHooks(q.threadId()), 1);
    EXPECT_EQ(grabDevice(dpy, keyboard), Success) << "UnSetHooks releases the keyboard";
    EXPECT_EQ(grabDevice(dpy, mouse), Success);
}

TEST_F(HookLibrary, AKilledPresenterLeavesNoFilterBehind) {
    int major = 2, minor = 0;
    ASSERT_EQ(XIQueryVersion(dpy, &major, &minor), Success);
    const int keyboard = physicalDevice(dpy, XISlaveKeyboard), mouse = physicalDevice(dpy, XISlavePointer);
    ASSERT_GT(keyboard, 0);
    ASSERT_GT(mouse, 0);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    if (child == 0) {
        const char ok = SetKeyboardFilterHook(1) && SetMouseFilterHook(1) ? '1' : '0';
        [[maybe_unused]] auto n = write(ready[1], &ok, 1);
        for (;;) pause();  // until killed: no chance to clean up
    }
    char ok = 0;
    ASSERT_EQ(read(ready[0], &ok, 1), 1);
    EXPECT_EQ(ok, '1');
    EXPECT_EQ(grabDevice(dpy, keyboard), AlreadyGrabbed);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    int result = -1;
    for (int i = 0; i < 100 && result != Success; ++i) {
        result = grabDevice(dpy, keyboard);
        if (result != Success) std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(result, Success);
    EXPECT_EQ(grabDevice(dpy, mouse), Success);
    close(ready[0]);
    close(ready[1]);
}
