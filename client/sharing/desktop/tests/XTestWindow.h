// A mapped, focused test window on a private Xvfb that records the input events it gets,
// and helpers to draw on it; for the capture and injection tests. One thread.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>

#include <chrono>
#include <string>
#include <vector>

namespace xtest {

// One recorded input event: x and y are root-window coordinates, and detail is 0 for pointer
// motion.
struct InputEvent {
    int type;
    unsigned detail;  // keycode or button
    unsigned state;
    int x, y;
};

// Override-redirect means no window manager moves or reparents the window, so it lands exactly at
// (x, y). The constructor maps and focuses it, and waitFor and collect drain the event queue into
// events.
class TestWindow {
public:
    TestWindow(const std::string& display, int x, int y, int w, int h, unsigned long colour = 0x000000,
               const char* resClass = "MarivolteTest") {
        dpy = XOpenDisplay(display.c_str());
        // If the display cannot be opened, dpy stays null and the destructor does nothing.
        if (!dpy) return;
        XSetWindowAttributes a{};
        a.override_redirect = True;
        a.background_pixel = colour;
        a.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                       StructureNotifyMask | ExposureMask;
        win = XCreateWindow(dpy, DefaultRootWindow(dpy), x, y, static_cast<unsigned>(w), static_cast<unsigned>(h), 0,
                            CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel | CWEventMask, &a);
        XClassHint hint{const_cast<char*>("test"), const_cast<char*>(resClass)};
        XSetClassHint(dpy, win, &hint);
        XMapRaised(dpy, win);
        XSync(dpy, False);
        // Focus is set only after MapNotify, because X rejects focus on a window that is not yet
        // viewable.
        waitFor(MapNotify);
        XSetInputFocus(dpy, win, RevertToParent, CurrentTime);
        XSync(dpy, False);
        gc = XCreateGC(dpy, win, 0, nullptr);
    }
    ~TestWindow() {
        if (!dpy) return;
        XFreeGC(dpy, gc);
        XDestroyWindow(dpy, win);
        XCloseDisplay(dpy);
    }
    // Every queued event before the wanted type is consumed, and input events among them are
    // recorded. Between drains it sleeps on the connection socket for up to 20 ms instead of
    // spinning, and it returns false on timeout.
    bool waitFor(int type, std::chrono::milliseconds timeout = std::chrono::milliseconds(3000)) {
        const auto until = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < until) {
            while (XPending(dpy)) {
                XEvent ev;
                XNextEvent(dpy, &ev);
                record(ev);
                if (ev.type == type) return true;
            }
            pollfd p{ConnectionNumber(dpy), POLLIN, 0};
            poll(&p, 1, 20);
        }
        return false;
    }
    // Collects input events until `n` have arrived or the time is up.
    std::vector<InputEvent> collect(std::size_t n, std::chrono::milliseconds timeout = std::chrono::milliseconds(2000)) {
        const auto until = std::chrono::steady_clock::now() + timeout;
        while (events.size() < n && std::chrono::steady_clock::now() < until) {
            // XSync flushes outstanding requests and waits for the server, so events they cause
            // are queued before XPending is checked.
            XSync(dpy, False);
            // The whole queue is drained, so the result can hold more than n events.
            while (XPending(dpy)) {
                XEvent ev;
                XNextEvent(dpy, &ev);
                record(ev);
            }
            pollfd p{ConnectionNumber(dpy), POLLIN, 0};
            poll(&p, 1, 10);
        }
        std::vector<InputEvent> out;
        // Swapping hands back everything recorded so far, including events seen during waitFor,
        // and leaves events empty for the next call.
        out.swap(events);
        return out;
    }
    void fill(int x, int y, int w, int h, unsigned long colour) {
        XSetForeground(dpy, gc, colour);
        XFillRectangle(dpy, win, gc, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h));
        // Syncing makes the drawing land on the server before a caller grabs the screen.
        XSync(dpy, False);
    }
    void move(int x, int y) {
        XMoveWindow(dpy, win, x, y);
        XSync(dpy, False);
    }
    // XKeysymToKeycode gives 0 for a keysym with no keycode in the current map.
    unsigned keycode(KeySym s) const { return XKeysymToKeycode(dpy, s); }

    Display* dpy = nullptr;
    Window win = 0;
    GC gc = nullptr;
    std::vector<InputEvent> events;

private:
    // Keeps only key, button and motion events and drops everything else.
    void record(const XEvent& ev) {
        switch (ev.type) {
        case KeyPress:
        case KeyRelease: events.push_back({ev.type, ev.xkey.keycode, ev.xkey.state, ev.xkey.x_root, ev.xkey.y_root}); break;
        case ButtonPress:
        case ButtonRelease:
            events.push_back({ev.type, ev.xbutton.button, ev.xbutton.state, ev.xbutton.x_root, ev.xbutton.y_root});
            break;
        case MotionNotify: events.push_back({ev.type, 0, ev.xmotion.state, ev.xmotion.x_root, ev.xmotion.y_root}); break;
        default: break;
        }
    }
};

}  // namespace xtest
