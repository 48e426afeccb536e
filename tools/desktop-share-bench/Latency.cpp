// Latency from a change on the presenter's screen to the viewer's image showing it, through
// the real relay: a presenter session shares a private Xvfb at the given speed option, a
// viewer session decodes; each change is a 16x16 square of a new colour at a new place. With
// busy, a clock in the top right corner is redrawn every 2 ms from another connection, so
// damage also arrives while the capture and the hook library are busy with a change.
// Every exit path stops the relay and the Xvfb (their owners are on this stack).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>

#include "client/session/EOController.h"
#include "client/session/tests/RecordingUi.h"
#include "client/sharing/desktop/AppShareViewer.h"
#include "client/sharing/desktop/DesktopShareHost.h"
#include "client/sharing/desktop/LockedImage.h"
#include "client/sharing/desktop/RelayFrames.h"
#include "client/sharing/rfb/ColourConverter.h"
#include "client/sharing/rfb/Translator.h"
#include "relay/tests/RelayHarness.h"
#include "tests/support/XvfbServer.h"
#include "wire/Utf.h"

#include <X11/Xlib.h>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// The host needs a DataSender when it is built, but the controller that sends is built after it,
// from the host. This forwarder goes to the host first, and target is set to the presenter's
// controller before any session starts.
class ForwardingSender : public session::DataSender {
public:
    session::DataSender* target = nullptr;
    bool sendAudioData(uint16_t p, std::span<const uint8_t> d) override { return target->sendAudioData(p, d); }
    bool sendVideoData(uint16_t p, std::span<const uint8_t> d) override { return target->sendVideoData(p, d); }
    bool sendTypedData(uint8_t t, uint16_t p, std::span<const uint8_t> d) override { return target->sendTypedData(t, p, d); }
};

// Gives the colour a viewer pixel holds for rgb after the 16-bit wire format. The value is
// translated from rgb888 to wire16 and expanded back with ColourConverter. Comparing snapshots
// against this value lets exact equality hold even though the low bits are lost.
std::uint32_t asViewerSees(std::uint32_t rgb) {
    rfb::Translator t;
    t.select(rfb::PixelFormat::rgb888(), rfb::PixelFormat::wire16());
    std::uint16_t out = 0;
    t.translate(reinterpret_cast<const std::uint8_t*>(&rgb), reinterpret_cast<std::uint8_t*>(&out), 4, 1, 1);
    return rfb::ColourConverter(rfb::PixelFormat::wire16()).rgb(out);
}

// Redraws an 8x8 square of window w until destroyed; its own connection and thread.
class BusyClock {
public:
    // The thread starts in the member initialiser. Because stop_ is declared before thread_, it is
    // already false when run first reads it.
    BusyClock(const std::string& display, Window w) : thread_([this, display, w] { run(display, w); }) {}
    // The loop sees stop_ within one 2 ms sleep and one draw, so the join returns quickly.
    ~BusyClock() {
        stop_ = true;
        thread_.join();
    }

private:
    // If the display cannot be opened, the thread ends at once and no clock is drawn. The
    // destructor still joins normally.
    void run(const std::string& display, Window w) {
        Display* d = XOpenDisplay(display.c_str());
        if (!d) return;
        GC gc = XCreateGC(d, w, 0, nullptr);
        for (unsigned long tick = 0; !stop_; ++tick) {
            // Cycles through 64 shades. For example, tick 0 gives 0x800000, tick 1 gives 0x800401,
            // and tick 64 repeats tick 0.
            XSetForeground(d, gc, 0x800000u + (tick % 64) * 0x000401u);
            // Covers x 1900..1907 and y 4..11. No test square reaches it, because those end at x
            // 1815.
            XFillRectangle(d, w, gc, 1900, 4, 8, 8);
            // Each redraw reaches the server before the sleep, so damage arrives at a steady pace.
            XSync(d, False);
            std::this_thread::sleep_for(2ms);
        }
        XFreeGC(d, gc);
        XCloseDisplay(d);
    }
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace

// Returns 2 for a bad count, 1 for any failure, and 0 after printing one result line.
int runLatency(int changes, int speedKbps, bool busy) {
    if (changes < 1) return std::fprintf(stderr, "at least one change\n"), 2;
    xtest::XvfbServer xvfb(1920, 1080, 24);
    if (!xvfb.ok()) return std::fprintf(stderr, "Xvfb did not start\n"), 1;
    xvfb.makeDefault();
    relaytest::RelayProcess relay;
    if (!relay.waitListening()) return std::fprintf(stderr, "the relay did not start: %s\n", relay.err().c_str()), 1;
    const std::string name = relaytest::uniqueName("latency");
    // The last two fields match the strings passed as csid below, u"view" for the viewer and
    // u"pres" for the presenter.
    relaytest::putConference({name, "Latency", "", "view", "pres"});
    const std::u16string cname = wire::utf8ToUtf16(name);
    auto identity = [&](std::u16string_view csid, std::u16string_view uname) {
        return session::LaunchSettings{wire::widen("127.0.0.1:" + std::to_string(relay.port())), cname,
                                                   std::u16string(csid), std::u16string(uname), u"direct"};
    };

    Display* dpy = XOpenDisplay(xvfb.display().c_str());
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.background_pixel = 0x405060;
    // The window covers the whole screen with background 0x405060. This is the backdrop that the
    // first-picture check expects to see.
    const Window w = XCreateWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1920, 1080, 0, CopyFromParent, InputOutput,
                                   CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
    XMapRaised(dpy, w);
    GC gc = XCreateGC(dpy, w, 0, nullptr);
    // Moves the pointer to the bottom-right pixel. That is outside every test square (x up to
    // 1815, y up to 965) and outside the clock.
    XWarpPointer(dpy, None, DefaultRootWindow(dpy), 0, 0, 0, 0, 1919, 1079);
    XSync(dpy, False);

    sessiontest::RecordingUi annUi, bobUi;
    ForwardingSender forward;
    DesktopShareHost host(forward);
    host.setSendingRate(relayframes::rateForSpeed(speedKbps));
    // Because the depth is 16, the expected colours go through asViewerSees.
    host.setPixelDepth(16);
    session::EOController ann(&annUi, {nullptr, nullptr, &host, nullptr, nullptr});
    forward.target = &ann;
    LockedImage image;
    AppShareViewer viewer(image);
    session::EOController bob(&bobUi, {nullptr, nullptr, nullptr, nullptr, &viewer});
    ann.connection().setIdentity(identity(u"pres", u"Ann"));
    bob.connection().setIdentity(identity(u"view", u"Bob"));
    ann.startSession();
    // The viewer joins only after the presenter's member line has been seen.
    if (!annUi.waitFor("members 1:Ann")) return std::fprintf(stderr, "the presenter did not join\n"), 1;
    bob.startSession();
    if (!bobUi.waitFor("members 1:Ann 2:Bob")) return std::fprintf(stderr, "the viewer did not join\n"), 1;
    ann.requestDesktopSharing();
    const std::uint32_t backdrop = asViewerSees(0x405060);
    // Waits up to 30 s for a full-width picture whose centre shows the translated backdrop. Only
    // then do the timed changes start.
    if (!image.waitFor([&](const LockedImage::Snapshot& s) { return s.width == 1920 && s.at(960, 540) == backdrop; }, 30s))
        return std::fprintf(stderr, "the first picture did not arrive\n"), 1;

    std::optional<BusyClock> clock;
    // The clock starts after the first picture, so the initial full update is not slowed by it.
    if (busy) clock.emplace(xvfb.display(), w);
    std::vector<double> ms;
    int failed = -1;
    for (int i = 0; i < changes && failed < 0; ++i) {
        // For example, i 0 gives 0x100000, 1 gives 0x130507 and 2 gives 0x160A0E, so each change
        // differs from the previous one.
        const std::uint32_t colour = 0x100000u + static_cast<std::uint32_t>(i) * 0x030507u;
        const std::uint32_t want = asViewerSees(colour);
        // x stays in 100..1799 and y in 100..949, so each square fits on screen. For example, i 1
        // gives 231, 171.
        const int x = 100 + (i * 131) % 1700, y = 100 + (i * 71) % 850;
        std::this_thread::sleep_for(50ms);  // a quiet screen between changes
        XSetForeground(dpy, gc, colour);
        XFillRectangle(dpy, w, gc, x, y, 16, 16);
        XSync(dpy, False);
        // t0 is taken after XSync, so the time counts from the moment the server has drawn the
        // square.
        const auto t0 = Clock::now();
        // Checks the square's centre pixel with a 10 s limit. The first miss records its index and
        // ends the loop.
        if (!image.waitFor([&](const LockedImage::Snapshot& s) { return s.at(x + 8, y + 8) == want; }, 10s)) {
            failed = i;
            break;
        }
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    // Stops the clock thread before sharing ends and the display connection closes.
    clock.reset();
    ann.endDesktopSharing();
    XFreeGC(dpy, gc);
    XCloseDisplay(dpy);
    // A failure is reported only after cleanup, so the stack still stops the relay and the Xvfb.
    if (failed >= 0) return std::fprintf(stderr, "change %d never arrived\n", failed), 1;
    std::sort(ms.begin(), ms.end());
    // Takes the element at floor(p*n), capped at n-1. With 100 samples, 0.5 gives ms[50] and 0.99
    // gives ms[99], and a single sample serves every percentile.
    auto at = [&](double p) { return ms[std::min(ms.size() - 1, static_cast<std::size_t>(p * ms.size()))]; };
    std::printf("latency presenter change -> viewer image, %d changes of 16x16 at %d kbit/s%s: p50 %.1f ms, p95 %.1f ms, "
                "p99 %.1f ms, max %.1f ms\n",
                changes, speedKbps, busy ? " with a clock" : "", at(0.5), at(0.95), at(0.99), ms.back());
    return 0;
}
