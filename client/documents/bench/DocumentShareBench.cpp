// Figures for BENCHMARKS.md: time to open each fixture kind and paint its first tile, time
// for a keystroke to show in a tile, and, on a private Xvfb with the window-sharing host and
// a real viewer, the bytes and time of a slide change and the latency from a change in the
// shared window to the viewer's picture. Prints a table; no arguments.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "client/documents/DocumentSession.h"
#include "client/documents/tests/Fixtures.h"
#include "client/sharing/desktop/AppShareViewer.h"
#include "client/sharing/desktop/LockedImage.h"
#include "client/sharing/window/WindowShareHost.h"
#include "tests/support/XvfbServer.h"

using namespace std::chrono;
using namespace documents;

namespace {

double ms(steady_clock::duration d) { return duration<double, std::milli>(d).count(); }

double pct(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(p * double(v.size() - 1) + 0.5))];
}

class CountingSender : public session::DataSender {
public:
    bool sendAudioData(uint16_t, std::span<const uint8_t>) override { return false; }
    bool sendVideoData(uint16_t, std::span<const uint8_t>) override { return false; }
    bool sendTypedData(uint8_t type, uint16_t, std::span<const uint8_t> data) override {
        std::lock_guard lock(mutex);
        bytes += data.size() + 7;  // with the relay frame's head and participant number
        viewer->dataReceived(type, 1, data);
        return true;
    }
    std::mutex mutex;
    std::size_t bytes = 0;
    AppShareViewer* viewer = nullptr;
};

}  // namespace

int main() {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const auto& fx = docfixtures::files(DOC_RENDERER_PROGRAM);
    RendererClient::Options o;
    o.program = DOC_RENDERER_PROGRAM;
    o.profileDir = fx.profile;
    RendererClient renderer(o);
    DocumentSession s(renderer);
    renderer.ensureStarted();
    std::vector<std::uint8_t> px;

    std::printf("| fixture | open + first 256x256 tile, median of 5 (ms) |\n|---|---|\n");
    struct Case {
        const char* id;
        std::optional<std::string> path;
        std::string label;
    };
    const Case kinds[] = {{"PowerPoint.Show", fx.pptx, ".pptx (3 slides)"},
                          {"Word.Document", fx.docx, ".docx"},
                          {"Excel.sheet", fx.xlsx, ".xlsx"},
                          {"Visio.Drawing", fx.odg, ".odg"},
                          {"Paint.Picture", fx.bmp, ".bmp"},
                          {"Excel.sheet", fx.csv, ".csv (import dialog answered)"},
                          {"MSGraph.Chart", fx.chart, ".xlsx with a chart"},
                          {"Excel.Chart", std::nullopt, "New Graph Chart (table typed, chart inserted)"}};
    for (const auto& c : kinds) {
        std::vector<double> t;
        for (int i = 0; i < 5; ++i) {
            const auto start = steady_clock::now();
            if (!s.open(*kindFor(c.id), c.path) || !s.paint(256, 256, {0, 0, 3840, 3840}, px)) return 1;
            t.push_back(ms(steady_clock::now() - start));
        }
        std::printf("| %s | %.1f |\n", c.label.c_str(), pct(t, 0.5));
    }

    // Keystroke to tile: each key is typed, then the tile is polled and painted until it
    // holds more ink than before (the office may fold two quick keys into one repaint).
    auto ink = [](const std::vector<std::uint8_t>& p) {
        int n = 0;
        for (std::size_t i = 0; i + 3 < p.size(); i += 4)
            if (p[i] < 128 && p[i + 1] < 128 && p[i + 2] < 128) ++n;
        return n;
    };
    s.open(*kindFor("Word.Document"), std::nullopt);
    std::vector<double> keys;
    s.paint(816, 128, {0, 0, 12240, 1920}, px);
    int inked = ink(px);
    for (int i = 0; i < 20; ++i) {
        const auto start = steady_clock::now();
        s.key(0, 'M', 512 + 12);
        s.key(1, 'M', 512 + 12);
        for (;;) {
            s.poll();
            s.paint(816, 128, {0, 0, 12240, 1920}, px);
            if (ink(px) > inked || steady_clock::now() - start > seconds(5)) break;
        }
        keys.push_back(ms(steady_clock::now() - start));
        inked = ink(px);
    }
    std::printf("\nkeystroke to tile (20 keys): p50 %.1f ms, p95 %.1f ms\n", pct(keys, 0.5), pct(keys, 0.95));

    // Window sharing on Xvfb: an 800x450 window shows the slides as the view would.
    xtest::XvfbServer xvfb(1280, 800, 24);
    if (!xvfb.ok()) return 1;
    xvfb.makeDefault();
    Display* dpy = XOpenDisplay(xvfb.display().c_str());
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.background_pixel = 0xFFFFFF;
    const int W = 800, H = 450;
    Window win = XCreateWindow(dpy, DefaultRootWindow(dpy), 100, 100, W, H, 0, CopyFromParent, InputOutput,
                               CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
    XMapRaised(dpy, win);
    XSetInputFocus(dpy, win, RevertToParent, CurrentTime);
    XSync(dpy, False);
    GC gc = XCreateGC(dpy, win, 0, nullptr);
    XImage* img = XGetImage(dpy, win, 0, 0, W, H, AllPlanes, ZPixmap);
    auto showTile = [&](const std::vector<std::uint8_t>& bgra) {
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const std::uint8_t* p = bgra.data() + (std::size_t(y) * W + x) * 4;
                XPutPixel(img, x, y, std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0]);
            }
        XPutImage(dpy, win, gc, img, 0, 0, 0, 0, W, H);
        XSync(dpy, False);
    };
    LockedImage image;
    AppShareViewer viewer(image);
    viewer.start();
    CountingSender sender;
    sender.viewer = &viewer;
    windowshare::WindowShareHost host(sender);
    host.setPixelDepth(16);
    host.setSendingRate(100000);  // the speed option's top, so pacing does not dominate
    host.setWindowProvider([win] { return static_cast<unsigned long>(win); });
    host.targetDocumentWindow();
    host.start();
    // The colour's strong channels above 192, the others below 64 (16-bit colour rounds).
    auto near = [](std::uint32_t got, std::uint32_t want) {
        for (int sh : {0, 8, 16}) {
            const unsigned g = (got >> sh) & 255, w = (want >> sh) & 255;
            if ((w > 128) != (g > 192) || (w <= 128 && g >= 64)) return false;
        }
        return true;
    };
    auto waitFor = [&](std::uint32_t rgb, int x, int y) {
        return image.waitFor(
            [&](const LockedImage::Snapshot& sn) { return sn.width == W && near(sn.at(x, y), rgb); }, seconds(10));
    };
    waitFor(0xFFFFFF, 10, 10);

    s.open(*kindFor("PowerPoint.Show"), fx.pptx);
    std::vector<double> slideMs;
    std::vector<std::size_t> slideBytes;
    const std::uint32_t colours[] = {0xFF0000, 0x00FF00, 0x0000FF};
    for (int i = 0; i < 9; ++i) {
        const int part = i % 3;
        s.setPart(part);
        s.paint(W, H, {0, 0, s.info().widthTwips, s.info().heightTwips}, px);
        std::size_t startBytes;
        {
            std::lock_guard lock(sender.mutex);
            startBytes = sender.bytes;
        }
        const auto start = steady_clock::now();
        showTile(px);
        if (!waitFor(colours[part], W / 2, H / 2)) std::printf("slide %d did not arrive\n", part);
        slideMs.push_back(ms(steady_clock::now() - start));
        std::this_thread::sleep_for(milliseconds(600));  // the rest of the update is in
        std::lock_guard lock(sender.mutex);
        slideBytes.push_back(sender.bytes - startBytes);
    }
    std::sort(slideBytes.begin(), slideBytes.end());
    std::printf("slide change 800x450 at 16 bits: median %zu bytes on the relay, %.1f ms to the viewer (p50), %.1f ms (p95)\n",
                slideBytes[slideBytes.size() / 2], pct(slideMs, 0.5), pct(slideMs, 0.95));

    // Latency of a small change: a 40x40 block in a new colour each time.
    std::vector<double> lat;
    for (int i = 0; i < 40; ++i) {
        const std::uint32_t colour = (i % 2) ? 0xFF0000 : 0x0000FF;
        XSetForeground(dpy, gc, colour);
        const auto start = steady_clock::now();
        XFillRectangle(dpy, win, gc, 200, 200, 40, 40);
        XSync(dpy, False);
        waitFor(colour, 220, 220);
        lat.push_back(ms(steady_clock::now() - start));
    }
    std::printf("change in the window to the viewer's picture (40 changes): p50 %.1f ms, p95 %.1f ms\n", pct(lat, 0.5),
                pct(lat, 0.95));
    host.shutdown();
    viewer.stop();
    XDestroyImage(img);
    XFreeGC(dpy, gc);
    XCloseDisplay(dpy);
    return 0;
}
