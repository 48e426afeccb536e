// The shared window on X11. Visibility is the window's map state (viewable only when every
// ancestor is mapped); "in front" is the window manager's _NET_ACTIVE_WINDOW, or the input
// focus where no window manager runs (the top-level window under the pointer while the focus
// follows the pointer), being the window or one of its ancestors.
#include <cstring>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "client/sharing/desktop/XSupport.h"
#include "client/sharing/window/WindowSource.h"

namespace windowshare {

namespace {

// Owns one Display connection, which it receives from openX11WindowSource and closes in its
// destructor.
class X11WindowSource : public WindowSource {
public:
    X11WindowSource(Display* d, Window w) : display_(d), window_(w) {
        root_ = DefaultRootWindow(d);
        // The screen size is read once here and not updated afterwards.
        screen_ = {0, 0, DisplayWidth(d, DefaultScreen(d)), DisplayHeight(d, DefaultScreen(d))};
        activeAtom_ = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
    }
    ~X11WindowSource() override { XCloseDisplay(display_); }

    rfb::Rect screen() const override { return screen_; }
    // Always 32-bit RGB, which the visual check in openX11WindowSource guarantees; grab copies 4
    // bytes per pixel to match.
    rfb::PixelFormat format() const override { return rfb::PixelFormat::rgb888(); }

    State state() override {
        State s;
        XWindowAttributes a;
        // If the attributes cannot be read, the default state is returned: not visible, not in
        // front, no rect.
        if (!XGetWindowAttributes(display_, window_, &a) || capture::takeXError()) return s;
        s.visible = a.map_state == IsViewable;
        int x = 0, y = 0;
        Window child = 0;
        // Maps the window's origin to root coordinates, e.g. at 50,40 with size 200x100 the rect
        // is {50, 40, 250, 140}.
        if (XTranslateCoordinates(display_, window_, root_, 0, 0, &x, &y, &child) && !capture::takeXError())
            s.rect = rfb::Rect{x, y, x + a.width, y + a.height};
        const std::vector<Window> chain = ancestors();
        const Window front = activeWindow();
        // The window is in front when the active window is the window itself or any of its
        // ancestors below the root.
        for (Window w : chain)
            if (w == front) s.inFront = true;
        return s;
    }

    bool grab(const rfb::Rect& area, std::uint8_t* dest, int destBytesPerRow) override {
        const rfb::Rect r = area.intersect(screen_);
        // An area wholly off the screen returns false without touching dest.
        if (r.isEmpty()) return false;
        XImage* img = XGetImage(display_, root_, r.left, r.top, unsigned(r.width()), unsigned(r.height()), AllPlanes,
                                ZPixmap);
        if (!img || capture::takeXError()) {
            if (img) XDestroyImage(img);
            return false;
        }
        // Each row goes to the same screen position in dest. The source stride is bytes_per_line
        // because XImage rows may be padded.
        for (int y = 0; y < r.height(); ++y) {
            std::uint8_t* row = dest + std::size_t(r.top + y) * destBytesPerRow + std::size_t(r.left) * 4;
            std::memcpy(row, img->data + std::size_t(y) * img->bytes_per_line, std::size_t(r.width()) * 4);
        }
        XDestroyImage(img);
        return true;
    }

private:
    std::vector<Window> ancestors() {
        std::vector<Window> chain;
        Window w = window_;
        // Stops at the root (which is left out), at window 0, after 64 levels, or when XQueryTree
        // fails.
        for (int depth = 0; depth < 64 && w && w != root_; ++depth) {
            chain.push_back(w);
            Window rootOut = 0, parent = 0, *children = nullptr;
            unsigned n = 0;
            if (!XQueryTree(display_, w, &rootOut, &parent, &children, &n) || capture::takeXError()) break;
            // Only the parent is used, so the child list is freed at once.
            if (children) XFree(children);
            w = parent;
        }
        return chain;
    }

    Window activeWindow() {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        Window active = 0;
        if (XGetWindowProperty(display_, root_, activeAtom_, 0, 1, False, XA_WINDOW, &type, &format, &count, &after,
                               &data) == Success &&
            data) {
            // Only a single 32-bit XA_WINDOW value is accepted; anything else leaves active at 0.
            if (type == XA_WINDOW && format == 32 && count == 1) active = *reinterpret_cast<Window*>(data);
            XFree(data);
        }
        // Any X error from the property read is consumed here and ignored, so a failed read falls
        // back to the input focus.
        capture::takeXError();
        if (active) return active;
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(display_, &focus, &revert);
        // The focus follows the pointer here, so the root's child under the pointer counts as in
        // front, or 0 when the pointer is over no child.
        if (focus == PointerRoot || focus == root_) {
            // Keys go to the top-level window under the pointer: that one is in front.
            Window rootOut = 0, child = 0;
            int rx = 0, ry = 0, wx = 0, wy = 0;
            unsigned mask = 0;
            if (XQueryPointer(display_, root_, &rootOut, &child, &rx, &ry, &wx, &wy, &mask) && !capture::takeXError())
                return child;
            return 0;
        }
        return focus;
    }

    Display* display_;
    Window window_;
    Window root_ = 0;
    rfb::Rect screen_;
    Atom activeAtom_ = 0;
};

}  // namespace

std::unique_ptr<WindowSource> openX11WindowSource(unsigned long window) {
    capture::installXErrorHandler();
    Display* d = XOpenDisplay(nullptr);
    if (!d) return nullptr;
    XVisualInfo tmpl;
    tmpl.visualid = XVisualIDFromVisual(DefaultVisual(d, DefaultScreen(d)));
    int n = 0;
    XVisualInfo* vi = XGetVisualInfo(d, VisualIDMask, &tmpl, &n);
    // Accepts only a TrueColor default visual with 0xFF0000, 0xFF00 and 0xFF masks and a depth of
    // at least 24, the layout that format() reports.
    const bool ok = vi && n > 0 && vi->c_class == TrueColor && vi->red_mask == 0xFF0000 && vi->green_mask == 0xFF00 &&
                    vi->blue_mask == 0xFF && DefaultDepth(d, DefaultScreen(d)) >= 24;
    if (vi) XFree(vi);
    // A zero window is refused as well. The display is closed on every failure after it was
    // opened.
    if (!ok || window == 0) {
        XCloseDisplay(d);
        return nullptr;
    }
    return std::make_unique<X11WindowSource>(d, static_cast<Window>(window));
}

}  // namespace windowshare
