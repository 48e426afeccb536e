// desktop-share-bench: the desktop-sharing figures, measured on private Xvfb servers with the
// real capture, host and (for latency) the real relay and conference database.
//   cycle                       capture-and-compare time per poll cycle at 1920x1080
//   fixtures DIR [--speed KBPS] bytes and time of the first full update of each PNG screen
//                               in DIR, unpaced (5 runs, and the line time at 128 kbit/s
//                               computed from the bytes) or paced at the speed option (1 run)
//   edits PNG TOP BOTTOM LINE X Y [--speed KBPS]
//                               bytes sent for a one-line scroll of rows TOP..BOTTOM (LINE
//                               rows a line) and for one word typed at X, Y; with --speed,
//                               the word typed right after the paced first full update
//   latency [N] [--speed KBPS]... [--busy]
//                               presenter change -> viewer image, N small changes (default
//                               100) at each speed option given (default 10000); --busy adds
//                               a clock redrawn every 2 ms, as a live desktop has
// Prints one line per figure. Needs Xvfb, ImageMagick's convert (fixtures, edits) and, for
// latency, MariaDB on MARIVOLTE_DB_PORT (./run db).
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <numeric>
#include <thread>
#include <vector>

#include "client/sharing/desktop/DesktopCapture.h"
#include "client/sharing/desktop/RelayFrames.h"
#include "tests/support/XvfbServer.h"
#include "tools/sharecodec/Ppm.h"
#include "version/Version.h"

int runLatency(int changes, int speedKbps, bool busy);  // Latency.cpp (the session headers do not mix with Xlib's)

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t i = std::min(v.size() - 1, static_cast<std::size_t>(p * (v.size() - 1) + 0.5));
    return v[i];
}

class BenchOwner : public capture::CaptureOwner {
public:
    Options options;
    rfb::SimpleUpdateTracker tracker;
    Options captureOptions() override { return options; }
    void setPollFullScreen(bool on) override { options.pollFullScreen = on; }
    bool anyClientWantsUpdate() override { return true; }
    bool remoteInputReceived() override { return false; }
    rfb::UpdateTracker& serverTracker() override { return tracker; }
};

Window fullScreenWindow(Display* dpy, unsigned long colour) {
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.background_pixel = colour;
    const Window w = XCreateWindow(dpy, DefaultRootWindow(dpy), 0, 0, DisplayWidth(dpy, 0), DisplayHeight(dpy, 0), 0,
                                   CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
    XMapRaised(dpy, w);
    XSync(dpy, False);
    return w;
}

// Waits for the next busy cycle after `seen` and returns its time in microseconds.
double nextCycle(capture::DesktopCapture& cap, std::uint64_t& seen) {
    for (int i = 0; i < 5000 && cap.busyCycles() <= seen; ++i) std::this_thread::sleep_for(1ms);
    seen = cap.busyCycles();
    return cap.lastBusyCycleNanos() / 1000.0;
}

int runCycle() {
    xtest::XvfbServer xvfb(1920, 1080, 24);
    if (!xvfb.ok()) return std::fprintf(stderr, "Xvfb did not start\n"), 1;
    xvfb.makeDefault();
    Display* dpy = XOpenDisplay(xvfb.display().c_str());
    BenchOwner owner;
    owner.options.pollForeground = owner.options.pollUnderCursor = false;
    capture::DesktopCapture cap(owner);
    if (!cap.start()) return std::fprintf(stderr, "the capture did not start\n"), 1;
    std::uint64_t seen = 0;
    nextCycle(cap, seen);  // the first cycle takes the whole screen
    const Window w = fullScreenWindow(dpy, 0x204060);
    GC gc = XCreateGC(dpy, w, 0, nullptr);
    std::this_thread::sleep_for(500ms);
    seen = cap.busyCycles();

    // Idle: nothing changes; with damage reports working no band is polled.
    std::vector<double> idle;
    for (int i = 0; i < 100; ++i) {
        cap.requestPoll();
        idle.push_back(nextCycle(cap, seen));
    }
    // A full-screen change: damage for the whole screen, every block differs.
    std::vector<double> full;
    for (int i = 0; i < 30; ++i) {
        XSetForeground(dpy, gc, (i % 2) ? 0xC08040 : 0x4080C0);
        XFillRectangle(dpy, w, gc, 0, 0, 1920, 1080);
        XSync(dpy, False);
        double worst = 0;
        const auto until = Clock::now() + 300ms;
        while (Clock::now() < until) {
            if (cap.busyCycles() > seen) worst = std::max(worst, nextCycle(cap, seen));
            std::this_thread::sleep_for(1ms);
        }
        full.push_back(worst);
    }
    // A small change (a 64x64 square) in an otherwise still screen.
    std::vector<double> small;
    for (int i = 0; i < 100; ++i) {
        XSetForeground(dpy, gc, 0x010101u * static_cast<unsigned>(i));
        XFillRectangle(dpy, w, gc, (i * 97) % 1800, (i * 53) % 1000, 64, 64);
        XSync(dpy, False);
        small.push_back(nextCycle(cap, seen));
        std::this_thread::sleep_for(20ms);
    }
    std::printf("cycle idle (nothing pending, no band poll with damage reports): p50 %.0f us, p95 %.0f us\n",
                percentile(idle, 0.5), percentile(idle, 0.95));
    std::printf("cycle small change (64x64 square): p50 %.0f us, p95 %.0f us\n", percentile(small, 0.5),
                percentile(small, 0.95));
    std::printf("cycle full-screen change (1920x1080 grabbed, every block differs): p50 %.0f us, p95 %.0f us\n",
                percentile(full, 0.5), percentile(full, 0.95));
    XFreeGC(dpy, gc);
    cap.stop();
    XCloseDisplay(dpy);
    return 0;
}

}  // namespace

// Fixtures.cpp
int runFixture(const std::string& display, const PpmImage& img, int speedKbps, std::size_t& bytes, double& ms);
int runEdits(const std::string& display, const PpmImage& img, int top, int bottom, int lineHeight, int x, int y,
             std::size_t& scrollBytes, std::size_t& wordBytes);
int runEditAfterFullScreen(const std::string& display, const PpmImage& img, int speedKbps, int x, int y,
                           std::size_t& bytes, double& ms);

namespace {

int runFixtures(const std::string& dir, int speedKbps) {
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().extension() == ".png") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    for (const auto& f : files) {
        const std::string ppm = "/tmp/desktop-share-bench-" + std::to_string(getpid()) + ".ppm";
        if (std::system(("convert '" + f.string() + "' '" + ppm + "'").c_str()) != 0)
            return std::fprintf(stderr, "convert failed for %s\n", f.c_str()), 1;
        PpmImage img;
        const std::string err = readPpm(ppm, img);
        std::filesystem::remove(ppm);
        if (!err.empty()) return std::fprintf(stderr, "%s: %s\n", f.c_str(), err.c_str()), 1;
        xtest::XvfbServer xvfb(img.width, img.height, 24);
        if (!xvfb.ok()) return std::fprintf(stderr, "Xvfb did not start\n"), 1;
        xvfb.makeDefault();
        std::vector<double> times;
        std::size_t bytes = 0;
        const int runs = speedKbps > 0 ? 1 : 5;  // paced runs take seconds each
        for (int run = 0; run < runs; ++run) {
            double ms = 0;
            if (runFixture(xvfb.display(), img, speedKbps, bytes, ms) != 0) return 1;
            times.push_back(ms);
        }
        if (speedKbps > 0) {
            std::printf("first full update %s %dx%d paced at %d kbit/s: %zu bytes, %.2f s from share to last frame\n",
                        f.filename().c_str(), img.width, img.height, speedKbps, bytes, times[0] / 1000.0);
            continue;
        }
        // On the line at 128 kbit/s (16 bytes/ms) the bucket lets the first chunk go at once.
        const double lineMs = bytes > relayframes::kChunkSize ? double(bytes - relayframes::kChunkSize) / 16.0 : 0.0;
        std::printf("first full update %s %dx%d: %zu bytes, median %.0f ms (of 5); at 128 kbit/s %.1f s\n",
                    f.filename().c_str(), img.width, img.height, bytes, percentile(times, 0.5),
                    (percentile(times, 0.5) + lineMs) / 1000.0);
    }
    return 0;
}

}  // namespace

namespace {

const char* kUsage =
    "usage: desktop-share-bench cycle\n"
    "       desktop-share-bench fixtures DIR [--speed KBPS]\n"
    "       desktop-share-bench edits PNG TOP BOTTOM LINE X Y [--speed KBPS]\n"
    "       desktop-share-bench latency [N] [--speed KBPS]... [--busy]\n";

int usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

// A whole decimal number in [lo, hi], or nothing.
std::optional<int> number(const char* text, int lo, int hi) {
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (errno || end == text || *end || v < lo || v > hi) return std::nullopt;
    return static_cast<int>(v);
}

int runEditsOn(const std::string& png, const int (&a)[5], int speedKbps) {
    const std::string ppm = "/tmp/desktop-share-bench-" + std::to_string(getpid()) + ".ppm";
    if (std::system(("convert '" + png + "' '" + ppm + "'").c_str()) != 0)
        return std::fprintf(stderr, "convert failed for %s\n", png.c_str()), 1;
    PpmImage img;
    const std::string err = readPpm(ppm, img);
    std::filesystem::remove(ppm);
    if (!err.empty()) return std::fprintf(stderr, "%s: %s\n", png.c_str(), err.c_str()), 1;
    if (a[1] > img.height || a[0] + 2 * a[2] > a[1]) return std::fprintf(stderr, "rows outside the screen\n"), 2;
    xtest::XvfbServer xvfb(img.width, img.height, 24);
    if (!xvfb.ok()) return std::fprintf(stderr, "Xvfb did not start\n"), 1;
    xvfb.makeDefault();
    if (speedKbps > 0) {
        std::size_t bytes = 0;
        double ms = 0;
        if (runEditAfterFullScreen(xvfb.display(), img, speedKbps, a[3], a[4], bytes, ms) != 0)
            return std::fprintf(stderr, "the share or the edit did not go out\n"), 1;
        std::printf("one word typed right after the first full update at %d kbit/s: %zu bytes, last frame %.0f ms "
                    "after the drawing\n",
                    speedKbps, bytes, ms);
        return 0;
    }
    std::size_t scroll = 0, word = 0;
    if (runEdits(xvfb.display(), img, a[0], a[1], a[2], a[3], a[4], scroll, word) != 0)
        return std::fprintf(stderr, "the share did not start\n"), 1;
    std::printf("one-line scroll of rows %d..%d (%d rows a line): %zu bytes\n", a[0], a[1], a[2], scroll);
    std::printf("one word typed: %zu bytes\n", word);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (marivolte::versionRequested(argc, argv, "desktop-share-bench")) return 0;
    const std::string what = argc > 1 ? argv[1] : "";
    if (what == "--help" || what == "-h") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (what == "cycle" && argc == 2) return runCycle();
    if (what == "fixtures" && argc == 3) return runFixtures(argv[2], 0);
    if (what == "fixtures" && argc == 5 && std::string(argv[3]) == "--speed") {
        const auto v = number(argv[4], 1, 1000000);
        if (!v) return usage();
        return runFixtures(argv[2], *v);
    }
    if (what == "edits" && (argc == 8 || (argc == 10 && std::string(argv[8]) == "--speed"))) {
        int speed = 0;
        if (argc == 10) {
            const auto v = number(argv[9], 1, 1000000);
            if (!v) return usage();
            speed = *v;
        }
        int a[5];
        for (int i = 0; i < 5; ++i) {
            const auto v = number(argv[3 + i], 0, 16384);
            if (!v) return usage();
            a[i] = *v;
        }
        if (a[2] < 1) return usage();
        return runEditsOn(argv[2], a, speed);
    }
    if (what == "latency") {
        int changes = 100;
        bool busy = false;
        std::vector<int> speeds;
        for (int i = 2; i < argc; ++i) {
            const std::string arg = argv[i];
            if (arg == "--busy") {
                busy = true;
            } else if (arg == "--speed" && i + 1 < argc) {
                const auto v = number(argv[++i], 1, 1000000);
                if (!v) return usage();
                speeds.push_back(*v);
            } else if (i == 2) {
                const auto v = number(argv[i], 1, 1000000);
                if (!v) return usage();
                changes = *v;
            } else {
                return usage();
            }
        }
        if (speeds.empty()) speeds.push_back(10000);
        for (int speed : speeds)
            if (const int rc = runLatency(changes, speed, busy); rc != 0) return rc;
        return 0;
    }
    return usage();
}
