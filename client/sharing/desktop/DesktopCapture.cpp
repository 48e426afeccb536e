// DESIGN: one capture thread owns the X connection, the shared-memory segment and both
// frames. It sleeps until a message arrives (damage reports from the hook library, cursor
// changes, the 1000 ms tick, a forced poll after remote pointer input), lets a burst settle
// with up to four 5 ms quiet checks, then runs one poll cycle: it adds polled areas to the
// pending region, detects a moved active window as a copy, grabs the pending rectangles
// through MIT-SHM, draws the cursor in, compares 32x32 blocks against the previous frame and
// hands what really changed to the server's tracker, all under the update lock that the
// clients' update threads take to read the image. The pixels under the drawn cursor are
// kept, so redrawing a cursor that did not move never blends it onto itself.
#include "client/sharing/desktop/DesktopCapture.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xfixes.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>

#include "client/session/Trace.h"
#include "client/sharing/desktop/BlockCompare.h"
#include "client/sharing/desktop/InputInjector.h"
#include "client/sharing/desktop/ScrollDetect.h"
#include "client/sharing/desktop/XSupport.h"
#include "qvwphook/ThreadMessages.h"
#include "qvwphook/XEventWait.h"
#include "qvwphook/qvwphook.h"
#include "wire/Utf.h"

namespace capture {

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kQuietChecks = 4;
constexpr auto kQuietSleep = std::chrono::milliseconds(5);
constexpr long kSmallDamage = 256 * 256;  // pixels of pending damage grabbed without a quiet check
constexpr auto kTimerPeriod = std::chrono::milliseconds(1000);
constexpr long kMaxClipboardBytes = 1 << 20;

unsigned clipboardMessage() { return qvwp::registerWindowMessage("QVWP.Capture.SetClipboard"); }

}  // namespace

unsigned DesktopCapture::drawRectMessage() { return qvwp::registerWindowMessage("qvwphook.Update.DrawRect"); }
unsigned DesktopCapture::copyRectMessage() { return qvwp::registerWindowMessage("qvwphook.Update.CopyRect"); }
unsigned DesktopCapture::mouseMessage() { return qvwp::registerWindowMessage("qvwphook.Update.Mouse"); }

// The capture thread's state: X resources, the pending region, polling, cursor, clipboard.
class vncDesktopThread {
public:
    vncDesktopThread(DesktopCapture& c, CaptureOwner& o) : cap_(c), owner_(o) {}
    ~vncDesktopThread() { shutDown(); }

    bool startUp();
    void loop();

private:
    bool startScreen();
    void stopScreen();
    void shutDown();
    bool drainMessages(bool& quit);
    bool handleXEvents();
    bool pollCycle();
    void pollWindow(Window w, bool remoteInput);
    Window activeWindow();
    Window topLevel(Window w);
    bool windowRect(Window w, rfb::Rect& r, bool& visible);
    void grab(const rfb::Rect& r);
    void grabRegion(const rfb::Region& region);
    void fetchCursor();
    void restoreUnderCursor();
    void drawCursor(rfb::Point pos);
    void offerClipboard();
    void detectScroll(const FrameBuffers& frames, const rfb::Region& damage, rfb::Region& copied);
    bool smallDamage() const;
    void rehook();
    void answerSelectionRequest(const XSelectionRequestEvent& req);
    void readClipboard(const XSelectionEvent& ev);
    void wait(std::chrono::milliseconds timeout);

    DesktopCapture& cap_;
    CaptureOwner& owner_;
    std::unique_ptr<qvwp::ThreadMessageQueue> queue_;
    Display* dpy_ = nullptr;
    Window root_ = 0, sink_ = 0;
    Visual* visual_ = nullptr;
    int depth_ = 0, bitsPerPixel_ = 32;
    XShmSegmentInfo shm_{};
    bool shmAttached_ = false;
    int fixesEvent_ = -1;
    bool hooked_ = false;
    Atom clipboard_ = 0, utf8_ = 0, targets_ = 0, property_ = 0, activeAtom_ = 0, textAtom_ = 0;

    rfb::Region pending_;  // damage since the last cycle
    // What the last cycle sent as copies, grabbed and compared again in the next one (a moved
    // window's copy is not checked pixel by pixel). Kept apart from the damage so a large
    // copy does not delay the next cycle as large damage would, and so it is compared after
    // the new damage: the blocks of an exposed line then start at the line, not in the copy.
    rfb::Region regrab_;
    rfb::SimpleUpdateTracker local_;
    rfb::ClippedUpdateTracker clipped_{local_, rfb::Region()};
    rfb::Rect band_;
    int bandIndex_ = 0;
    Window lastForeground_ = 0;
    rfb::Rect lastForegroundRect_;

    std::vector<std::uint32_t> cursorPixels_;
    int cursorW_ = 0, cursorH_ = 0, hotX_ = 0, hotY_ = 0;
    bool cursorChanged_ = true;
    rfb::Point lastCursorPos_{-1, -1};
    std::vector<std::uint8_t> underCursor_;
    rfb::Rect underRect_;

    bool displayChanged_ = false;
    std::string clipboardOffered_;  // UTF-8, while we own the clipboard
    Clock::time_point nextTick_;
};

bool vncDesktopThread::startScreen() {
    dpy_ = XOpenDisplay(nullptr);
    if (!dpy_) return false;
    installXErrorHandler();
    const int screen = DefaultScreen(dpy_);
    root_ = RootWindow(dpy_, screen);
    visual_ = DefaultVisual(dpy_, screen);
    depth_ = DefaultDepth(dpy_, screen);
    const int width = DisplayWidth(dpy_, screen), height = DisplayHeight(dpy_, screen);
    // A running screen saver would be captured instead of the desktop.
    XForceScreenSaver(dpy_, ScreenSaverReset);

    bitsPerPixel_ = 0;
    int n = 0;
    if (XPixmapFormatValues* formats = XListPixmapFormats(dpy_, &n)) {
        for (int i = 0; i < n; ++i)
            if (formats[i].depth == depth_) bitsPerPixel_ = formats[i].bits_per_pixel;
        XFree(formats);
    }
    if ((bitsPerPixel_ != 32 && bitsPerPixel_ != 16) || visual_->c_class != TrueColor) {
        session::trace("DesktopCapture::startUp unsupported screen format");
        return false;
    }
    rfb::ScreenBitmapInfo info;
    info.bitsPerPixel = bitsPerPixel_;
    info.compression = rfb::ScreenBitmapInfo::Compression::bitFields;
    info.masks[0] = static_cast<std::uint32_t>(visual_->red_mask);
    info.masks[1] = static_cast<std::uint32_t>(visual_->green_mask);
    info.masks[2] = static_cast<std::uint32_t>(visual_->blue_mask);
    const rfb::PixelFormat format = rfb::localFormatFor(info);

    if (XShmQueryExtension(dpy_)) {
        const std::size_t bytes = static_cast<std::size_t>(width) * height * (bitsPerPixel_ / 8);
        shm_.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        if (shm_.shmid >= 0) {
            shm_.shmaddr = static_cast<char*>(shmat(shm_.shmid, nullptr, 0));
            shm_.readOnly = False;
            // Marked for removal at once: the segment goes when the last user detaches,
            // even if this process dies.
            shmctl(shm_.shmid, IPC_RMID, nullptr);
            if (shm_.shmaddr != reinterpret_cast<char*>(-1) && XShmAttach(dpy_, &shm_)) {
                XSync(dpy_, False);
                shmAttached_ = !takeXError();
            }
            if (!shmAttached_ && shm_.shmaddr != reinterpret_cast<char*>(-1)) shmdt(shm_.shmaddr);
        }
    }
    int error;
    int fixesError;
    if (XFixesQueryExtension(dpy_, &fixesEvent_, &fixesError)) {
        clipboard_ = XInternAtom(dpy_, "CLIPBOARD", False);
        XFixesSelectSelectionInput(dpy_, DefaultRootWindow(dpy_), clipboard_, XFixesSetSelectionOwnerNotifyMask);
    } else {
        fixesEvent_ = -1;
    }
    (void)error;
    sink_ = XCreateSimpleWindow(dpy_, root_, 0, 0, 400, 200, 0, 0, 0);  // never mapped
    utf8_ = XInternAtom(dpy_, "UTF8_STRING", False);
    targets_ = XInternAtom(dpy_, "TARGETS", False);
    textAtom_ = XInternAtom(dpy_, "TEXT", False);
    property_ = XInternAtom(dpy_, "QVWP_CLIPBOARD", False);
    activeAtom_ = XInternAtom(dpy_, "_NET_ACTIVE_WINDOW", False);
    XSelectInput(dpy_, root_, StructureNotifyMask);
    XSync(dpy_, False);

    std::lock_guard lock(cap_.updateLock_);
    const bool sameSize = width == cap_.width_ && height == cap_.height_;
    if (!sameSize && cap_.width_ != 0) return false;  // a size change ends the capture
    if (!sameSize || !(format == cap_.format_)) {
        cap_.width_ = width;
        cap_.height_ = height;
        cap_.bytesPerRow_ = width * (bitsPerPixel_ / 8);
        cap_.main_.assign(static_cast<std::size_t>(cap_.bytesPerRow_) * height, 0);
        cap_.back_.assign(cap_.main_.size(), 0);
    }
    cap_.format_ = format;
    band_ = {0, 0, width, height / 4};
    bandIndex_ = 0;
    cursorChanged_ = true;
    underCursor_.clear();
    underRect_ = {};
    return true;
}

void vncDesktopThread::stopScreen() {
    if (!dpy_) return;
    if (shmAttached_) {
        XShmDetach(dpy_, &shm_);
        XSync(dpy_, False);
        shmdt(shm_.shmaddr);
        shmAttached_ = false;
    }
    if (sink_) XDestroyWindow(dpy_, sink_);
    sink_ = 0;
    XCloseDisplay(dpy_);
    dpy_ = nullptr;
    clipboardOffered_.clear();
}

bool vncDesktopThread::startUp() {
    queue_ = std::make_unique<qvwp::ThreadMessageQueue>();
    cap_.threadId_ = queue_->threadId();
    if (!startScreen()) return false;
    hooked_ = SetHooks(queue_->threadId(), DesktopCapture::drawRectMessage(), DesktopCapture::copyRectMessage(),
                       DesktopCapture::mouseMessage()) != 0;
    if (!hooked_) {
        session::trace("vncDesktopThread::startUp no damage reports; polling the full screen");
        owner_.setPollFullScreen(true);
    }
    const bool block = owner_.captureOptions().localInputsDisabled;
    SetKeyboardFilterHook(block);
    SetMouseFilterHook(block);
    nextTick_ = Clock::now() + kTimerPeriod;
    {
        // The image is valid before anyone can read it: a client's first full update must not
        // be the zero-filled buffer of a capture that has not polled yet.
        std::lock_guard lock(cap_.updateLock_);
        grabRegion(rfb::Region(cap_.screenRect()));
        cap_.back_ = cap_.main_;
    }
    pending_.addRect(cap_.screenRect());
    clipped_.setClip(rfb::Region(cap_.screenRect()));
    local_.setCopyEnabled(true);  // each client decides for itself whether it takes copies
    return true;
}

void vncDesktopThread::shutDown() {
    if (queue_) {
        UnSetHooks(queue_->threadId());  // also drops the input filters
        hooked_ = false;
    }
    stopScreen();
    // Keys the remote controller left down would stay down for the presenter.
    InputInjector injector;
    injector.releaseModifiers();
    queue_.reset();
}

bool vncDesktopThread::drainMessages(bool& quit) {
    bool any = false;
    qvwp::ThreadMessage m;
    while (queue_->peek(m)) {
        any = true;
        if (m.message == qvwp::kQuitMessage) {
            quit = true;
            return true;
        }
        if (m.message == DesktopCapture::drawRectMessage()) {
            const rfb::Rect r = unpackReport(m.wParam, m.lParam).intersect(cap_.screenRect());
            if (!r.isEmpty()) pending_.addRect(r);
        } else if (m.message == DesktopCapture::mouseMessage()) {
            cursorChanged_ = true;
        } else if (m.message == clipboardMessage()) {
            offerClipboard();
        }
        // The tick and forced polls only wake the loop.
    }
    return any;
}

bool vncDesktopThread::handleXEvents() {
    bool any = false;
    while (XPending(dpy_)) {
        XEvent ev;
        XNextEvent(dpy_, &ev);
        if (ev.type == ConfigureNotify && ev.xconfigure.window == root_) {
            if (ev.xconfigure.width != cap_.width_ || ev.xconfigure.height != cap_.height_) {
                displayChanged_ = true;
                any = true;
            }
        } else if (fixesEvent_ >= 0 && ev.type == fixesEvent_ + XFixesSelectionNotify) {
            const auto* s = reinterpret_cast<XFixesSelectionNotifyEvent*>(&ev);
            if (s->owner != sink_ && s->owner != None && s->selection == clipboard_)
                XConvertSelection(dpy_, clipboard_, utf8_, property_, sink_, s->selection_timestamp);
            if (s->owner != sink_) clipboardOffered_.clear();
        } else if (ev.type == SelectionNotify) {
            readClipboard(ev.xselection);
        } else if (ev.type == SelectionRequest) {
            answerSelectionRequest(ev.xselectionrequest);
        } else if (ev.type == SelectionClear) {
            clipboardOffered_.clear();
        }
    }
    return any;
}

void vncDesktopThread::readClipboard(const XSelectionEvent& ev) {
    if (ev.property == None) return;
    Atom type;
    int format;
    unsigned long items, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy_, sink_, property_, 0, kMaxClipboardBytes / 4, True, AnyPropertyType, &type,
                           &format, &items, &after, &data) != Success)
        return;
    if (data && format == 8 && (type == utf8_ || type == XA_STRING)) {
        const std::string_view bytes(reinterpret_cast<const char*>(data), items);
        owner_.clipboardTextChanged(type == utf8_ ? wire::utf8ToUtf16(bytes) : wire::latin1ToUtf16(bytes));
    }
    if (data) XFree(data);
}

void vncDesktopThread::offerClipboard() {
    std::u16string text;
    {
        std::lock_guard lock(cap_.clipboardMutex_);
        text.swap(cap_.clipboardOut_);
    }
    std::u16string withCr;
    withCr.reserve(text.size());
    for (char16_t c : text) {
        if (c == u'\n') withCr.push_back(u'\r');
        withCr.push_back(c);
    }
    clipboardOffered_ = wire::utf16ToUtf8(withCr);
    XSetSelectionOwner(dpy_, clipboard_, sink_, CurrentTime);
    XFlush(dpy_);
}

void vncDesktopThread::answerSelectionRequest(const XSelectionRequestEvent& req) {
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.display = req.display;
    reply.requestor = req.requestor;
    reply.selection = req.selection;
    reply.target = req.target;
    reply.time = req.time;
    reply.property = req.property == None ? req.target : req.property;
    if (req.target == targets_) {
        const Atom list[] = {targets_, utf8_, XA_STRING, textAtom_};
        XChangeProperty(dpy_, req.requestor, reply.property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(list), 4);
    } else if (req.target == utf8_ || req.target == XA_STRING || req.target == textAtom_) {
        XChangeProperty(dpy_, req.requestor, reply.property, utf8_, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(clipboardOffered_.data()),
                        static_cast<int>(clipboardOffered_.size()));
    } else {
        reply.property = None;
    }
    XSendEvent(dpy_, req.requestor, False, 0, reinterpret_cast<XEvent*>(&reply));
    XFlush(dpy_);
}

void vncDesktopThread::wait(std::chrono::milliseconds timeout) {
    // A selection or configure event already read by Xlib would otherwise wait for the tick.
    const int wake[] = {queue_->wakeFd()};
    qvwp::waitForXEvents(dpy_, wake, static_cast<int>(std::max<std::int64_t>(0, timeout.count())));
}

void vncDesktopThread::loop() {
    int sleeps = 0;
    for (;;) {
        bool quit = false;
        bool any = drainMessages(quit);
        if (quit) return;
        any = handleXEvents() || any;
        if (Clock::now() >= nextTick_) {
            nextTick_ = Clock::now() + kTimerPeriod;
            any = true;
            if (!hooked_) rehook();
        }
        if (any) {
            // Let a burst of reports settle before grabbing, at most four times per cycle; a
            // small change (typing, a cursor blink) is grabbed at once.
            if (sleeps < kQuietChecks && !smallDamage()) {
                std::this_thread::sleep_for(kQuietSleep);
                ++sleeps;
                if (queue_->size() > 0 || XPending(dpy_)) continue;
            }
            if (!pollCycle()) return;
            sleeps = 0;
            continue;
        }
        wait(std::chrono::duration_cast<std::chrono::milliseconds>(nextTick_ - Clock::now()));
    }
}

Window vncDesktopThread::topLevel(Window w) {
    for (int depth = 0; w && w != root_ && depth < 64; ++depth) {
        Window rootRet, parent;
        Window* children = nullptr;
        unsigned n = 0;
        if (!XQueryTree(dpy_, w, &rootRet, &parent, &children, &n)) return 0;
        if (children) XFree(children);
        if (parent == root_) return w;
        w = parent;
    }
    return 0;
}

Window vncDesktopThread::activeWindow() {
    Atom type;
    int format;
    unsigned long items, after;
    unsigned char* data = nullptr;
    Window w = 0;
    if (XGetWindowProperty(dpy_, root_, activeAtom_, 0, 1, False, XA_WINDOW, &type, &format, &items, &after,
                           &data) == Success &&
        data && items == 1 && format == 32)
        w = static_cast<Window>(*reinterpret_cast<unsigned long*>(data));
    if (data) XFree(data);
    if (!w) {
        int revert;
        XGetInputFocus(dpy_, &w, &revert);
        if (w == PointerRoot || w == None) return 0;
    }
    return topLevel(w);
}

bool vncDesktopThread::windowRect(Window w, rfb::Rect& r, bool& visible) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(dpy_, w, &a)) return false;
    int x, y;
    Window child;
    if (!XTranslateCoordinates(dpy_, w, root_, 0, 0, &x, &y, &child)) return false;
    if (takeXError()) return false;
    visible = a.map_state == IsViewable;
    r = rfb::Rect::fromSize(x - a.border_width, y - a.border_width, a.width + 2 * a.border_width,
                            a.height + 2 * a.border_width);
    return true;
}

void vncDesktopThread::pollWindow(Window w, bool remoteInput) {
    if (!w) return;
    const CaptureOwner::Options o = owner_.captureOptions();
    if (o.pollOnlyOnRemoteInput && !remoteInput) return;
    if (o.pollConsoleOnly) {
        XClassHint hint{};
        bool console = false;
        if (XGetClassHint(dpy_, w, &hint)) {
            for (const char* name : {hint.res_class, hint.res_name})
                if (name && (std::strcmp(name, "tty") == 0 || std::strcmp(name, "ConsoleWindowClass") == 0))
                    console = true;
            if (hint.res_class) XFree(hint.res_class);
            if (hint.res_name) XFree(hint.res_name);
        }
        takeXError();
        if (!console) return;
    }
    rfb::Rect r;
    bool visible = false;
    if (windowRect(w, r, visible) && visible) pending_.addRect(r.intersect(cap_.screenRect()));
}

void vncDesktopThread::grab(const rfb::Rect& r) {
    const int bpp = bitsPerPixel_ / 8;
    XImage* img = nullptr;
    if (shmAttached_) {
        img = XShmCreateImage(dpy_, visual_, static_cast<unsigned>(depth_), ZPixmap, shm_.shmaddr, &shm_,
                              static_cast<unsigned>(r.width()), static_cast<unsigned>(r.height()));
        if (img && !XShmGetImage(dpy_, root_, img, r.left, r.top, AllPlanes)) {
            img->data = nullptr;
            XDestroyImage(img);
            img = nullptr;
        }
    } else {
        img = XGetImage(dpy_, root_, r.left, r.top, static_cast<unsigned>(r.width()),
                        static_cast<unsigned>(r.height()), AllPlanes, ZPixmap);
    }
    if (!img) {
        takeXError();
        return;  // a failed rectangle is left as it was
    }
    if (img->bits_per_pixel == bitsPerPixel_) {
        for (int y = 0; y < r.height(); ++y)
            std::memcpy(cap_.main_.data() + static_cast<std::size_t>(r.top + y) * cap_.bytesPerRow_ +
                            static_cast<std::size_t>(r.left) * bpp,
                        img->data + static_cast<std::size_t>(y) * img->bytes_per_line,
                        static_cast<std::size_t>(r.width()) * bpp);
    }
    if (shmAttached_) img->data = nullptr;  // the segment is ours, not the image's
    XDestroyImage(img);
}

void vncDesktopThread::grabRegion(const rfb::Region& region) {
    // One request per band: consecutive rects of a band go as their bounding rect.
    std::vector<rfb::Rect> rects;
    region.rectsInOrder(rects);
    rfb::Rect merged;
    for (const rfb::Rect& r : rects) {
        if (!merged.isEmpty() && r.top == merged.top && r.bottom == merged.bottom) {
            merged.left = std::min(merged.left, r.left);
            merged.right = std::max(merged.right, r.right);
            continue;
        }
        if (!merged.isEmpty()) grab(merged);
        merged = r;
    }
    if (!merged.isEmpty()) grab(merged);
}

void vncDesktopThread::fetchCursor() {
    cursorChanged_ = false;
    if (fixesEvent_ < 0) return;
    XFixesCursorImage* c = XFixesGetCursorImage(dpy_);
    if (!c) return;
    const std::size_t n = static_cast<std::size_t>(c->width) * c->height;
    if (c->width <= 256 && c->height <= 256) {
        cursorPixels_.resize(n);
        for (std::size_t i = 0; i < n; ++i) cursorPixels_[i] = static_cast<std::uint32_t>(c->pixels[i]);
        cursorW_ = c->width;
        cursorH_ = c->height;
        hotX_ = c->xhot;
        hotY_ = c->yhot;
    }
    XFree(c);
}

void vncDesktopThread::restoreUnderCursor() {
    if (underRect_.isEmpty() || underCursor_.empty()) return;
    const int bpp = bitsPerPixel_ / 8;
    const std::size_t rowBytes = static_cast<std::size_t>(underRect_.width()) * bpp;
    for (int y = 0; y < underRect_.height(); ++y)
        std::memcpy(cap_.main_.data() + static_cast<std::size_t>(underRect_.top + y) * cap_.bytesPerRow_ +
                        static_cast<std::size_t>(underRect_.left) * bpp,
                    underCursor_.data() + y * rowBytes, rowBytes);
    underRect_ = {};
}

void vncDesktopThread::drawCursor(rfb::Point pos) {
    const rfb::Rect at = rfb::Rect::fromSize(pos.x - hotX_, pos.y - hotY_, cursorW_, cursorH_);
    const rfb::Rect r = at.intersect(cap_.screenRect());
    cap_.cursorRect_ = r;
    underRect_ = r;
    if (r.isEmpty() || bitsPerPixel_ != 32) return;
    const std::size_t rowBytes = static_cast<std::size_t>(r.width()) * 4;
    underCursor_.resize(rowBytes * r.height());
    const rfb::PixelFormat& f = cap_.format_;
    for (int y = r.top; y < r.bottom; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(cap_.main_.data() + static_cast<std::size_t>(y) * cap_.bytesPerRow_) + r.left;
        std::memcpy(underCursor_.data() + (y - r.top) * rowBytes, row, rowBytes);
        for (int x = r.left; x < r.right; ++x) {
            // XFixes cursor pixels are premultiplied ARGB.
            const std::uint32_t c = cursorPixels_[static_cast<std::size_t>(y - at.top) * cursorW_ + (x - at.left)];
            const std::uint32_t a = c >> 24;
            if (a == 0) continue;
            std::uint32_t& p = row[x - r.left];
            auto channel = [&](std::uint32_t src, int shift, int max) {
                const std::uint32_t dst = ((p >> shift) & max) * 255 / max;
                const std::uint32_t v = std::min<std::uint32_t>(255, src + dst * (255 - a) / 255);
                return (v * max / 255) << shift;
            };
            p = channel((c >> 16) & 0xFF, f.redShift, f.redMax) | channel((c >> 8) & 0xFF, f.greenShift, f.greenMax) |
                channel(c & 0xFF, f.blueShift, f.blueMax);
        }
    }
}

// Nothing or little pending: a quiet check would only delay it (an empty region is the
// wake-up of a new update request or a cursor change).
bool vncDesktopThread::smallDamage() const {
    if (pending_.isEmpty()) return true;
    const rfb::Rect b = pending_.boundingRect();
    return long(b.width()) * b.height() <= kSmallDamage;
}

// Damage reports that could not be had at start (another capture still held the display)
// are asked for again every tick; until then the band poll keeps the image current.
void vncDesktopThread::rehook() {
    hooked_ = SetHooks(queue_->threadId(), DesktopCapture::drawRectMessage(), DesktopCapture::copyRectMessage(),
                       DesktopCapture::mouseMessage()) != 0;
    if (hooked_) {
        session::trace("vncDesktopThread::rehook damage reports restored");
        pending_.addRect(cap_.screenRect());  // what changed before is not known
    }
}

// A scrolled area (of any window, not only the active one) goes as a copy plus the lines it
// exposed; every copy is checked pixel by pixel first.
void vncDesktopThread::detectScroll(const FrameBuffers& frames, const rfb::Region& damage, rfb::Region& copied) {
    const std::optional<FoundCopy> found = findScrollInDamage(frames, damage);
    if (!found) return;
    moveRect(cap_.back_.data(), cap_.bytesPerRow_, bitsPerPixel_ / 8, found->dest, found->offset);
    copied.addRect(found->dest);
    clipped_.addCopied(copied, found->offset);
    ++cap_.scrolls_;
}

bool vncDesktopThread::pollCycle() {
    cap_.pollRequested_ = false;
    ++cap_.cycles_;
    if (displayChanged_) {
        displayChanged_ = false;
        const rfb::PixelFormat oldFormat = cap_.format_;
        UnSetHooks(queue_->threadId());
        stopScreen();
        if (!startScreen()) return false;  // includes a size change: the capture ends
        hooked_ = SetHooks(queue_->threadId(), DesktopCapture::drawRectMessage(), DesktopCapture::copyRectMessage(),
                           DesktopCapture::mouseMessage()) != 0;
        if (!hooked_) owner_.setPollFullScreen(true);
        if (!(oldFormat == cap_.format_)) owner_.localFormatChanged();
        clipped_.setClip(rfb::Region(cap_.screenRect()));
        pending_.addRect(cap_.screenRect());
        owner_.paletteChanged();
    }
    if (!owner_.anyClientWantsUpdate()) return true;
    const auto began = Clock::now();

    const CaptureOwner::Options o = owner_.captureOptions();
    const rfb::Rect screen = cap_.screenRect();
    // The band poll is for screens without damage reports; with them it would only add a
    // quarter screen of grabbing and comparing to every cycle.
    if (o.pollFullScreen && !hooked_) {
        pending_.addRect(band_.translate({0, bandIndex_ * band_.height()}).intersect(screen));
        // The last band also takes the rows a height not divisible by four leaves over.
        if (bandIndex_ == 3) pending_.addRect({0, 4 * band_.height(), screen.right, screen.bottom});
        bandIndex_ = (bandIndex_ + 1) % 4;
    }
    const bool remoteInput = o.pollOnlyOnRemoteInput ? owner_.remoteInputReceived() : false;
    const Window foreground = activeWindow();
    if (o.pollForeground) pollWindow(foreground, remoteInput);
    Window rootRet, child;
    int rx = 0, ry = 0, wx, wy;
    unsigned mask;
    XQueryPointer(dpy_, root_, &rootRet, &child, &rx, &ry, &wx, &wy, &mask);
    if (o.pollUnderCursor) pollWindow(child, remoteInput);
    const rfb::Point pos{rx, ry};
    const bool cursorMoved = !(pos == lastCursorPos_) || cursorChanged_;
    if (cursorChanged_) fetchCursor();

    std::lock_guard lock(cap_.updateLock_);
    if (cursorMoved) pending_.addRect(cap_.cursorRect_);
    // Copy detection: the active window moved since the last cycle.
    rfb::Region copied;
    rfb::Rect now;
    bool visible = false;
    if (foreground && windowRect(foreground, now, visible)) {
        if (foreground == lastForeground_ && visible && !lastForegroundRect_.isEmpty() &&
            (now.left != lastForegroundRect_.left || now.top != lastForegroundRect_.top)) {
            const rfb::Point offset{now.left - lastForegroundRect_.left, now.top - lastForegroundRect_.top};
            rfb::Rect dest = now.intersect(screen);
            const rfb::Rect src = dest.translate(-offset).intersect(screen);
            dest = src.translate(offset);
            if (!src.isEmpty()) {
                moveRect(cap_.back_.data(), cap_.bytesPerRow_, bitsPerPixel_ / 8, dest, offset);
                copied.addRect(dest);
                clipped_.addCopied(copied, offset);
            }
        }
        lastForeground_ = foreground;
        lastForegroundRect_ = visible ? now : rfb::Rect{};
    } else {
        lastForeground_ = 0;
        lastForegroundRect_ = {};
    }

    restoreUnderCursor();
    grabRegion(pending_.unionWith(regrab_));
    drawCursor(pos);
    if (cursorMoved) {
        lastCursorPos_ = pos;
        owner_.cursorMoved();
        pending_.addRect(cap_.cursorRect_);
    }
    const FrameBuffers frames{cap_.main_.data(), cap_.back_.data(), cap_.width_, cap_.height_, cap_.bytesPerRow_,
                              bitsPerPixel_ / 8};
    if (copied.isEmpty()) detectScroll(frames, pending_.unionWith(regrab_), copied);
    rfb::Region changed;
    for (const rfb::Rect& r : pending_.subtract(copied).rects()) compareBlocks(frames, r, changed);
    for (const rfb::Rect& r : regrab_.subtract(pending_).subtract(copied).rects()) compareBlocks(frames, r, changed);
    if (!changed.isEmpty()) clipped_.addChanged(changed);
    local_.copyTo(owner_.serverTracker());
    local_.clearAll();
    pending_.clear();
    regrab_ = copied;
    cap_.lastBusyNanos_ = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - began).count());
    ++cap_.busyCycles_;
    return true;
}

void DesktopCapture::threadMain() {
    vncDesktopThread t(*this, owner_);
    const bool ok = t.startUp();
    {
        std::lock_guard lock(startMutex_);
        startResult_ = ok ? 1 : 0;
        running_ = ok;
    }
    startDone_.notify_all();
    if (ok) t.loop();
    running_ = false;
}

DesktopCapture::DesktopCapture(CaptureOwner& owner) : owner_(owner) {}

DesktopCapture::~DesktopCapture() { stop(); }

bool DesktopCapture::start() {
    if (thread_.joinable()) return running_;
    startResult_ = -1;
    thread_ = std::thread([this] { threadMain(); });
    std::unique_lock lock(startMutex_);
    startDone_.wait(lock, [&] { return startResult_ >= 0; });
    return startResult_ == 1;
}

void DesktopCapture::stop() {
    if (!thread_.joinable()) return;
    while (running_ && qvwp::postThreadMessage(threadId_, qvwp::kQuitMessage, 0, 0) == qvwp::PostResult::full)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    thread_.join();
    threadId_ = 0;
}

rfb::ImageView DesktopCapture::image() const {
    return {main_.data(), width_, height_, bytesPerRow_, format_.bytesPerPixel()};
}

void DesktopCapture::requestPoll() {
    if (pollRequested_.exchange(true)) return;
    if (qvwp::postThreadMessage(threadId_, qvwp::kTimerMessage, 0, 0) != qvwp::PostResult::posted)
        pollRequested_ = false;
}

void DesktopCapture::requestFullRefresh(const rfb::Rect& r) {
    const auto pack = [](int a, int b) {
        return static_cast<std::uintptr_t>(static_cast<std::uint16_t>(a)) |
               (static_cast<std::uintptr_t>(static_cast<std::uint16_t>(b)) << 16);
    };
    qvwp::postThreadMessage(threadId_, drawRectMessage(), pack(r.left, r.top),
                            static_cast<std::intptr_t>(pack(r.right, r.bottom)));
}

void DesktopCapture::setClipboardText(std::u16string text) {
    {
        std::lock_guard lock(clipboardMutex_);
        clipboardOut_ = std::move(text);
    }
    qvwp::postThreadMessage(threadId_, clipboardMessage(), 0, 0);
}

}  // namespace capture
