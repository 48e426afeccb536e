// Waiting on an X connection: an event the X library has already read into its own buffer
// (by a flush that found the socket readable) must end the wait, as must another descriptor.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "qvwphook/XEventWait.h"
#include "tests/support/XvfbServer.h"

namespace {

bool readable(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, timeoutMs) > 0;
}

class XEventWait : public ::testing::Test {
protected:
    void SetUp() override {
        if (!xvfb.ok()) GTEST_SKIP() << "Xvfb is not available";
        ours = XOpenDisplay(xvfb.display().c_str());
        other = XOpenDisplay(xvfb.display().c_str());
        ASSERT_TRUE(ours && other);
        win = XCreateSimpleWindow(ours, DefaultRootWindow(ours), 0, 0, 10, 10, 0, 0, 0);
        XSelectInput(ours, win, PropertyChangeMask);
        XSync(ours, False);
        wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    }
    void TearDown() override {
        if (wake >= 0) ::close(wake);
        if (other) XCloseDisplay(other);
        if (ours) XCloseDisplay(ours);
    }
    // Another client changes a property of our window: one PropertyNotify comes to us.
    void provokeEvent() {
        const long value = 1;
        XChangeProperty(other, win, XInternAtom(other, "MARIVOLTE_TEST", False), XA_INTEGER, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(&value), 1);
        XSync(other, False);
    }

    xtest::XvfbServer xvfb{320, 240, 24};
    Display* ours = nullptr;
    Display* other = nullptr;
    Window win = 0;
    int wake = -1;
};

}  // namespace

TEST_F(XEventWait, AnEventAlreadyReadOffTheSocketEndsTheWait) {
    provokeEvent();
    ASSERT_TRUE(readable(ConnectionNumber(ours), 5000)) << "the event never reached our socket";
    // A flush with a request to write also reads what the socket holds into the library
    // (this is what the damage reporter did between its last check and its poll).
    XNoOp(ours);
    XFlush(ours);
    ASSERT_FALSE(readable(ConnectionNumber(ours), 0)) << "the flush did not take the event off the socket";
    // The descriptor alone no longer shows the event; the wait must still see it.
    const int others[] = {wake};
    EXPECT_EQ(qvwp::waitForXEvents(ours, others, 5000), qvwp::XWaitResult::xEvents);
    ASSERT_GT(XPending(ours), 0);
    XEvent ev;
    XNextEvent(ours, &ev);
    EXPECT_EQ(ev.type, PropertyNotify);
}

TEST_F(XEventWait, AnotherDescriptorWinsAndNothingTimesOut) {
    const int others[] = {wake};
    EXPECT_EQ(qvwp::waitForXEvents(ours, others, 0), qvwp::XWaitResult::timedOut);
    const std::uint64_t one = 1;
    ASSERT_EQ(::write(wake, &one, sizeof one), static_cast<ssize_t>(sizeof one));
    EXPECT_EQ(qvwp::waitForXEvents(ours, others, 5000), qvwp::XWaitResult::otherReady);
    // With an X event queued as well, the other descriptor (a stop request) still wins.
    provokeEvent();
    ASSERT_TRUE(readable(ConnectionNumber(ours), 5000));
    EXPECT_EQ(qvwp::waitForXEvents(ours, others, 5000), qvwp::XWaitResult::otherReady);
    std::uint64_t v;
    ASSERT_EQ(::read(wake, &v, sizeof v), static_cast<ssize_t>(sizeof v));
    EXPECT_EQ(qvwp::waitForXEvents(ours, others, 5000), qvwp::XWaitResult::xEvents);
}
