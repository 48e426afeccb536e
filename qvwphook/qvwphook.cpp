// DESIGN: the Windows library ran hooks inside every application; on X11 the server already
// knows what changed, so the library keeps one connection of its own and a reporting thread
// that turns XDamage notifications on the root window into rectangle messages and XFixes
// cursor notifications into cursor messages for the hooked capture thread. The input filters
// hold device grabs on a second connection whose thread also swallows the grabbed events;
// grabs die with that connection, so exit, a crash or a kill always gives the keyboard back.
// The hooked state is process-wide (only one capture thread at a time); a display-wide claim
// is made through a selection so a second process cannot hook the same display.
#include "qvwphook/qvwphook.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "qvwphook/ThreadMessages.h"
#include "qvwphook/XEventWait.h"

namespace {

struct Box {
    int left, top, right, bottom;
};

std::uintptr_t packPair(int a, int b) {
    return (static_cast<std::uintptr_t>(static_cast<std::uint16_t>(a))) |
           (static_cast<std::uintptr_t>(static_cast<std::uint16_t>(b)) << 16);
}

// Reports damage and cursor changes of the default display to one thread.
class Reporter {
public:
    Reporter(unsigned long thread, unsigned rectMessage, unsigned cursorMessage)
        : thread_(thread), rectMessage_(rectMessage), cursorMessage_(cursorMessage) {}
    ~Reporter() { stop(); }

    bool start() {
        dpy_ = XOpenDisplay(nullptr);
        if (!dpy_) return false;
        int error;
        if (!XDamageQueryExtension(dpy_, &damageEvent_, &error) ||
            !XFixesQueryExtension(dpy_, &fixesEvent_, &error)) {
            close();
            return false;
        }
        const Window root = DefaultRootWindow(dpy_);
        // The claim window owns a selection named after the display's screen, so a second
        // hooking process sees the display as hooked.
        claim_ = XCreateSimpleWindow(dpy_, root, 0, 0, 1, 1, 0, 0, 0);
        claimAtom_ = XInternAtom(dpy_, "QVWP_HOOKS_S0", False);
        XGrabServer(dpy_);
        const bool taken = XGetSelectionOwner(dpy_, claimAtom_) != None;
        if (!taken) XSetSelectionOwner(dpy_, claimAtom_, claim_, CurrentTime);
        XUngrabServer(dpy_);
        XSync(dpy_, False);
        if (taken) {
            close();
            return false;
        }
        damage_ = XDamageCreate(dpy_, root, XDamageReportNonEmpty);
        parts_ = XFixesCreateRegion(dpy_, nullptr, 0);
        XFixesSelectCursorInput(dpy_, root, XFixesDisplayCursorNotifyMask);
        XSync(dpy_, False);
        stopFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        thread_obj_ = std::thread([this] { run(); });
        return true;
    }

    void stop() {
        if (thread_obj_.joinable()) {
            const std::uint64_t one = 1;
            [[maybe_unused]] auto n = ::write(stopFd_, &one, sizeof one);
            thread_obj_.join();
        }
        close();
    }

    // True once the capture thread's queue went away: reporting has stopped for good.
    bool lost() const { return lost_.load(); }

private:
    void close() {
        if (dpy_) {
            if (damage_) XDamageDestroy(dpy_, damage_);
            if (parts_) XFixesDestroyRegion(dpy_, parts_);
            if (claim_) XDestroyWindow(dpy_, claim_);
            XCloseDisplay(dpy_);
        }
        dpy_ = nullptr;
        damage_ = 0;
        parts_ = 0;
        claim_ = 0;
        if (stopFd_ >= 0) ::close(stopFd_);
        stopFd_ = -1;
    }

    // A full queue is not a lost thread: the boxes are merged and posted once it drains.
    bool post(unsigned message, std::uintptr_t w, std::intptr_t l) {
        switch (qvwp::postThreadMessage(thread_, message, w, l)) {
        case qvwp::PostResult::posted: return true;
        case qvwp::PostResult::full: return false;
        case qvwp::PostResult::noQueue: lost_ = true; return false;
        }
        return false;
    }

    void report(const Box& b) {
        if (overflow_) {
            held_ = {std::min(held_.left, b.left), std::min(held_.top, b.top), std::max(held_.right, b.right),
                     std::max(held_.bottom, b.bottom)};
            return;
        }
        if (!post(rectMessage_, packPair(b.left, b.top), static_cast<std::intptr_t>(packPair(b.right, b.bottom)))) {
            overflow_ = true;
            held_ = b;
        }
    }

    void retryHeld() {
        if (!overflow_) return;
        if (post(rectMessage_, packPair(held_.left, held_.top),
                 static_cast<std::intptr_t>(packPair(held_.right, held_.bottom))))
            overflow_ = false;
    }

    void run() {
        const int stop[] = {stopFd_};
        while (!lost_) {
            while (XPending(dpy_) && !lost_) {
                XEvent ev;
                XNextEvent(dpy_, &ev);
                if (ev.type == damageEvent_ + XDamageNotify) {
                    XDamageSubtract(dpy_, damage_, None, parts_);
                    int n = 0;
                    XRectangle* rects = XFixesFetchRegion(dpy_, parts_, &n);
                    for (int i = 0; i < n; ++i)
                        report({rects[i].x, rects[i].y, rects[i].x + rects[i].width, rects[i].y + rects[i].height});
                    if (rects) XFree(rects);
                } else if (ev.type == fixesEvent_ + XFixesCursorNotify) {
                    const auto* c = reinterpret_cast<XFixesCursorNotifyEvent*>(&ev);
                    post(cursorMessage_, static_cast<std::uintptr_t>(c->cursor_serial), 0);
                }
            }
            retryHeld();
            if (lost_) break;
            // With XDamageReportNonEmpty a missed notification is never repeated: the region
            // stays non-empty, so reports would stop for good and the capture would only see
            // what its slow polls find.
            if (qvwp::waitForXEvents(dpy_, stop, overflow_ ? 5 : -1) == qvwp::XWaitResult::otherReady) break;
        }
    }

    unsigned long thread_;
    unsigned rectMessage_, cursorMessage_;
    Display* dpy_ = nullptr;
    int damageEvent_ = 0, fixesEvent_ = 0;
    Damage damage_ = 0;
    XserverRegion parts_ = 0;
    Window claim_ = 0;
    Atom claimAtom_ = 0;
    int stopFd_ = -1;
    bool overflow_ = false;
    Box held_{};
    std::atomic<bool> lost_{false};
    std::thread thread_obj_;
};

// Holds grabs on the physical (non-XTest) slave keyboards and pointers. Every X call runs on
// the filter's own thread; callers set the wanted state and wait until it is applied.
class InputFilter {
public:
    ~InputFilter() { shutdown(); }

    bool set(bool keyboard, bool on) {
        std::unique_lock lock(mutex_);
        if (!on && !thread_.joinable()) return true;
        if (on && !thread_.joinable() && !open()) return false;
        (keyboard ? wantKeyboard_ : wantPointer_) = on;
        ++request_;
        const std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(wakeFd_, &one, sizeof one);
        const std::uint64_t mine = request_;
        done_.wait_for(lock, std::chrono::seconds(5), [&] { return applied_ >= mine || failed_; });
        const bool ok = applied_ >= mine && !failed_;
        const bool idle = !wantKeyboard_ && !wantPointer_;
        lock.unlock();
        // With both filters off the connection goes too: nothing is left to hold.
        if (idle) shutdown();
        return ok;
    }

    void shutdown() {
        {
            std::lock_guard lock(mutex_);
            if (!thread_.joinable()) return;
            quit_ = true;
            const std::uint64_t one = 1;
            [[maybe_unused]] auto n = ::write(wakeFd_, &one, sizeof one);
        }
        thread_.join();
        XCloseDisplay(dpy_);  // drops every grab that is left
        dpy_ = nullptr;
        ::close(wakeFd_);
        wakeFd_ = -1;
        quit_ = failed_ = false;
        wantKeyboard_ = wantPointer_ = false;
        request_ = applied_ = 0;
    }

private:
    bool open() {
        dpy_ = XOpenDisplay(nullptr);
        if (!dpy_) return false;
        int event, error, major = 2, minor = 0;
        if (!XQueryExtension(dpy_, "XInputExtension", &xiOpcode_, &event, &error) ||
            XIQueryVersion(dpy_, &major, &minor) != Success) {
            XCloseDisplay(dpy_);
            dpy_ = nullptr;
            return false;
        }
        // Hierarchy changes: a keyboard plugged in while filtering is grabbed too.
        unsigned char mask[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(mask, XI_HierarchyChanged);
        XIEventMask em{XIAllDevices, static_cast<int>(sizeof mask), mask};
        XISelectEvents(dpy_, DefaultRootWindow(dpy_), &em, 1);
        XSync(dpy_, False);
        wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        thread_ = std::thread([this] { run(); });
        return true;
    }

    bool apply(bool keyboard, bool pointer) {
        const Window root = DefaultRootWindow(dpy_);
        for (int id : grabbed_) XIUngrabDevice(dpy_, id, CurrentTime);
        grabbed_.clear();
        bool ok = true;
        int n = 0;
        XIDeviceInfo* devices = XIQueryDevice(dpy_, XIAllDevices, &n);
        for (int i = 0; i < n; ++i) {
            const XIDeviceInfo& d = devices[i];
            const bool isKeyboard = d.use == XISlaveKeyboard, isPointer = d.use == XISlavePointer;
            if (!(isKeyboard && keyboard) && !(isPointer && pointer)) continue;
            if (std::strstr(d.name, "XTEST")) continue;  // synthetic input must pass
            unsigned char mask[XIMaskLen(XI_LASTEVENT)] = {};
            XIEventMask em{d.deviceid, static_cast<int>(sizeof mask), mask};
            if (isKeyboard) {
                XISetMask(mask, XI_KeyPress);
                XISetMask(mask, XI_KeyRelease);
            } else {
                XISetMask(mask, XI_ButtonPress);
                XISetMask(mask, XI_ButtonRelease);
                XISetMask(mask, XI_Motion);
            }
            const int status = XIGrabDevice(dpy_, d.deviceid, root, CurrentTime, None, XIGrabModeAsync,
                                            XIGrabModeAsync, False, &em);
            if (status == Success)
                grabbed_.push_back(d.deviceid);
            else
                ok = false;
        }
        if (devices) XIFreeDeviceInfo(devices);
        XSync(dpy_, False);
        return ok;
    }

    void run() {
        const int wake[] = {wakeFd_};
        for (;;) {
            bool reapply = false;
            while (XPending(dpy_)) {
                XEvent ev;
                XNextEvent(dpy_, &ev);  // grabbed input is swallowed here
                if (ev.xcookie.type == GenericEvent && ev.xcookie.extension == xiOpcode_ &&
                    ev.xcookie.evtype == XI_HierarchyChanged)
                    reapply = true;
            }
            std::uint64_t v;
            [[maybe_unused]] auto r = ::read(wakeFd_, &v, sizeof v);
            {
                std::unique_lock lock(mutex_);
                if (quit_) {
                    for (int id : grabbed_) XIUngrabDevice(dpy_, id, CurrentTime);
                    grabbed_.clear();
                    XSync(dpy_, False);
                    return;
                }
                if (applied_ < request_ || reapply) {
                    const std::uint64_t target = request_;
                    const bool kb = wantKeyboard_, ptr = wantPointer_;
                    lock.unlock();
                    const bool ok = apply(kb, ptr);
                    lock.lock();
                    applied_ = target;
                    failed_ = !ok;
                    done_.notify_all();
                }
            }
            qvwp::waitForXEvents(dpy_, wake, -1);
        }
    }

    std::mutex mutex_;
    std::condition_variable done_;
    std::thread thread_;
    Display* dpy_ = nullptr;
    int xiOpcode_ = 0;
    int wakeFd_ = -1;
    bool wantKeyboard_ = false, wantPointer_ = false, quit_ = false, failed_ = false;
    std::uint64_t request_ = 0, applied_ = 0;
    std::vector<int> grabbed_;  // filter thread only
};

struct HookState {
    std::mutex mutex;
    unsigned long thread = 0;
    std::unique_ptr<Reporter> reporter;
    InputFilter filter;
};

HookState& state() {
    // Never destroyed at exit: the process's end closes the connections and the server drops
    // the grabs, whereas joining threads from a static destructor could hang the exit.
    static HookState* s = new HookState;
    return *s;
}

}  // namespace

extern "C" {

int HooksType(void) { return 0; }

int SetHooks(unsigned long threadId, unsigned rectMessage, unsigned copyMessage, unsigned cursorMessage) {
    (void)copyMessage;  // copies are found by the capture, never reported
    if (threadId == 0) return 0;
    HookState& s = state();
    std::lock_guard lock(s.mutex);
    // A capture thread that ended without unhooking (or whose UnSetHooks has not come yet)
    // no longer holds the display: its reporter would post into nothing, and refusing here
    // left the next capture without damage reports, polling a quarter screen a second.
    if (s.thread != 0 && s.reporter && !s.reporter->lost() && qvwp::hasQueue(s.thread)) return 0;
    s.reporter.reset();
    auto reporter = std::make_unique<Reporter>(threadId, rectMessage, cursorMessage);
    if (!reporter->start()) {
        s.filter.set(true, false);
        s.filter.set(false, false);
        s.thread = 0;
        return 0;
    }
    s.reporter = std::move(reporter);
    s.thread = threadId;
    return 1;
}

int UnSetHooks(unsigned long threadId) {
    HookState& s = state();
    std::lock_guard lock(s.mutex);
    // A late call of an earlier capture thread must not unhook, or unfilter, the current one.
    if (threadId != s.thread) return 0;
    s.filter.shutdown();
    s.reporter.reset();
    s.thread = 0;
    return 1;
}

int SetKeyboardFilterHook(int on) {
    HookState& s = state();
    std::lock_guard lock(s.mutex);
    return s.filter.set(true, on != 0) ? 1 : 0;
}

int SetMouseFilterHook(int on) {
    HookState& s = state();
    std::lock_guard lock(s.mutex);
    return s.filter.set(false, on != 0) ? 1 : 0;
}

}  // extern "C"
