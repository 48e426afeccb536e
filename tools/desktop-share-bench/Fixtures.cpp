// The first full update of a still screen: from "share" to the last frame of the first
// update, with bytes counted over the update's frames (the init frame left out).
#include <chrono>
#include <condition_variable>
#include <mutex>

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

}  // namespace

int runFixture(const std::string& display, const PpmImage& img, std::size_t& bytes, double& ms) {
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
        host.setSendingRate(1 << 20);  // unpaced: the figure is the work, not the line
        host.setPixelDepth(16);
        const auto began = Clock::now();
        host.start();
        std::unique_lock lock(sender.mutex);
        const bool ok = sender.cv.wait_for(lock, std::chrono::seconds(60), [&] { return sender.done; });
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
