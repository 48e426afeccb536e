// The first full update of a still screen: from "share" to the last frame of the first
// update, with bytes counted over the update's frames (the init frame left out).
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "client/sharing/desktop/DesktopShareHost.h"
#include "client/sharing/desktop/RelayFrames.h"
#include "tools/sharecodec/Ppm.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using Clock = std::chrono::steady_clock;

class TimingSender : public session::DataSender {
public:
    bool sendAudioData(uint16_t, std::span<const uint8_t>) override { return true; }
    bool sendVideoData(uint16_t, std::span<const uint8_t>) override { return true; }
    bool sendTypedData(uint8_t type, uint16_t, std::span<const uint8_t> data) override {
        std::lock_guard lock(mutex);
        if (type == relayframes::kInit) {
            sawInit = true;
        } else if (sawInit && !done) {
            bytes += data.size();
            if (type == relayframes::kLast) {
                done = true;
                finished = Clock::now();
                cv.notify_all();
            }
        }
        return true;
    }
    std::mutex mutex;
    std::condition_variable cv;
    bool sawInit = false, done = false;
    std::size_t bytes = 0;
    Clock::time_point finished;
};

// Counts every sharing data byte after the first full update.
class CountingSender : public TimingSender {
public:
    bool sendTypedData(uint8_t type, uint16_t p, std::span<const uint8_t> data) override {
        {
            std::lock_guard lock(mutex);
            if (done && type != relayframes::kInit) {
                later += data.size();
                lastFrame = Clock::now();
            }
        }
        return TimingSender::sendTypedData(type, p, data);
    }
    std::size_t laterBytes() {
        std::lock_guard lock(mutex);
        return later;
    }
    std::size_t later = 0;
    Clock::time_point lastFrame;
};

// Shows img in a window covering the display; returns the window.
Window showImage(Display* dpy, const PpmImage& img, GC& gc) {
    XSetWindowAttributes a{};
    a.override_redirect = True;
    const Window w = XCreateWindow(dpy, DefaultRootWindow(dpy), 0, 0, img.width, img.height, 0, CopyFromParent,
                                   InputOutput, CopyFromParent, CWOverrideRedirect, &a);
    XMapRaised(dpy, w);
    XSync(dpy, False);
    XImage* x = XCreateImage(dpy, DefaultVisual(dpy, 0), 24, ZPixmap, 0,
                             reinterpret_cast<char*>(const_cast<std::uint32_t*>(img.pixels.data())), img.width,
                             img.height, 32, img.width * 4);
    gc = XCreateGC(dpy, w, 0, nullptr);
    XPutImage(dpy, w, gc, x, 0, 0, 0, 0, img.width, img.height);
    XSync(dpy, False);
    x->data = nullptr;
    XDestroyImage(x);
    XWarpPointer(dpy, None, DefaultRootWindow(dpy), 0, 0, 0, 0, img.width - 1, img.height - 1);
    XSync(dpy, False);
    return w;
}

// Waits until no sharing byte has been sent for `quiet`, at most `limit`; returns the bytes.
std::size_t settledBytes(CountingSender& s, std::chrono::milliseconds quiet, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    std::size_t last = s.laterBytes();
    auto since = Clock::now();
    while (Clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const std::size_t now = s.laterBytes();
        if (now != last) {
            last = now;
            since = Clock::now();
        } else if (Clock::now() - since >= quiet) {
            break;
        }
    }
    return last;
}

}  // namespace

int runFixture(const std::string& display, const PpmImage& img, int speedKbps, std::size_t& bytes, double& ms) {
    Display* dpy = XOpenDisplay(display.c_str());
    if (!dpy) return 1;
    XSetWindowAttributes a{};
    a.override_redirect = True;
    const Window w = XCreateWindow(dpy, DefaultRootWindow(dpy), 0, 0, img.width, img.height, 0, CopyFromParent,
                                   InputOutput, CopyFromParent, CWOverrideRedirect, &a);
    XMapRaised(dpy, w);
    XSync(dpy, False);
    XImage* x = XCreateImage(dpy, DefaultVisual(dpy, 0), 24, ZPixmap, 0,
                             reinterpret_cast<char*>(const_cast<std::uint32_t*>(img.pixels.data())), img.width,
                             img.height, 32, img.width * 4);
    GC gc = XCreateGC(dpy, w, 0, nullptr);
    XPutImage(dpy, w, gc, x, 0, 0, 0, 0, img.width, img.height);
    XSync(dpy, False);
    x->data = nullptr;
    XDestroyImage(x);
    // Park the pointer in a corner so the cursor drawn in is the same in every run.
    XWarpPointer(dpy, None, DefaultRootWindow(dpy), 0, 0, 0, 0, img.width - 1, img.height - 1);
    XSync(dpy, False);

    TimingSender sender;
    {
        DesktopShareHost host(sender);
        // Unpaced (speed 0): the figure is the work, not the line.
        host.setSendingRate(speedKbps > 0 ? relayframes::rateForSpeed(speedKbps) : 1 << 20);
        host.setPixelDepth(16);
        const auto began = Clock::now();
        host.start();
        std::unique_lock lock(sender.mutex);
        const bool ok = sender.cv.wait_for(lock, std::chrono::seconds(600), [&] { return sender.done; });
        lock.unlock();
        host.stop();
        if (!ok) return 1;
        bytes = sender.bytes;
        ms = std::chrono::duration<double, std::milli>(sender.finished - began).count();
    }
    XFreeGC(dpy, gc);
    XDestroyWindow(dpy, w);
    XCloseDisplay(dpy);
    return 0;
}

// Two everyday edits of a shared screen, each measured as the bytes that went out for it:
// the content between rows top and bottom scrolled up by one text line of lineHeight rows
// (the exposed line filled with another line of the screen, as a terminal prints one), and
// one word typed at (x, y).
int runEdits(const std::string& display, const PpmImage& img, int top, int bottom, int lineHeight, int x, int y,
             std::size_t& scrollBytes, std::size_t& wordBytes) {
    Display* dpy = XOpenDisplay(display.c_str());
    if (!dpy) return 1;
    GC gc = nullptr;
    const Window w = showImage(dpy, img, gc);
    CountingSender sender;
    int status = 0;
    {
        DesktopShareHost host(sender);
        host.setSendingRate(1 << 20);
        host.setPixelDepth(16);
        host.start();
        std::unique_lock lock(sender.mutex);
        const bool ok = sender.cv.wait_for(lock, std::chrono::seconds(60), [&] { return sender.done; });
        lock.unlock();
        if (ok) {
            settledBytes(sender, std::chrono::milliseconds(500), std::chrono::seconds(5));
            std::size_t before = sender.laterBytes();
            XCopyArea(dpy, w, w, gc, 0, top + lineHeight, static_cast<unsigned>(img.width),
                      static_cast<unsigned>(bottom - top - lineHeight), 0, top);
            XCopyArea(dpy, w, w, gc, 0, top + lineHeight, static_cast<unsigned>(img.width),
                      static_cast<unsigned>(lineHeight), 0, bottom - lineHeight);
            XSync(dpy, False);
            scrollBytes = settledBytes(sender, std::chrono::milliseconds(500), std::chrono::seconds(10)) - before;
            before = sender.laterBytes();
            XSetForeground(dpy, gc, 0xD0D0D0);
            const char word[] = "marivolte";
            XDrawString(dpy, w, gc, x, y, word, static_cast<int>(sizeof word - 1));
            XSync(dpy, False);
            wordBytes = settledBytes(sender, std::chrono::milliseconds(500), std::chrono::seconds(10)) - before;
        } else {
            status = 1;
        }
        host.stop();
    }
    XFreeGC(dpy, gc);
    XDestroyWindow(dpy, w);
    XCloseDisplay(dpy);
    return status;
}

// A one-word edit made the moment the first full update has left, on a paced link: the time
// from the drawing to the last frame of the edit's update (the full update's pacing must not
// hold it back).
int runEditAfterFullScreen(const std::string& display, const PpmImage& img, int speedKbps, int x, int y,
                           std::size_t& bytes, double& ms) {
    Display* dpy = XOpenDisplay(display.c_str());
    if (!dpy) return 1;
    GC gc = nullptr;
    const Window w = showImage(dpy, img, gc);
    CountingSender sender;
    int status = 1;
    {
        DesktopShareHost host(sender);
        host.setSendingRate(relayframes::rateForSpeed(speedKbps));
        host.setPixelDepth(16);
        host.start();
        std::unique_lock lock(sender.mutex);
        const bool ok = sender.cv.wait_for(lock, std::chrono::seconds(600), [&] { return sender.done; });
        lock.unlock();
        if (ok) {
            XSetForeground(dpy, gc, 0x202020);
            const char word[] = "marivolte";
            const auto drawn = Clock::now();
            XDrawString(dpy, w, gc, x, y, word, static_cast<int>(sizeof word - 1));
            XSync(dpy, False);
            bytes = settledBytes(sender, std::chrono::milliseconds(3000), std::chrono::seconds(60));
            std::lock_guard l(sender.mutex);
            ms = std::chrono::duration<double, std::milli>(sender.lastFrame - drawn).count();
            status = bytes > 0 ? 0 : 1;
        }
        host.stop();
    }
    XFreeGC(dpy, gc);
    XDestroyWindow(dpy, w);
    XCloseDisplay(dpy);
    return status;
}
