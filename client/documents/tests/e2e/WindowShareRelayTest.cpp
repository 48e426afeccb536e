// "Share Document" end to end: a presenter session opens a presentation with the real
// renderer, shows its first slide in a window on a private Xvfb and shares that window
// through the real relay (with the real conference database); viewer sessions decode it.
// The viewers' images must equal the window's screen area in the wire format; a slide change
// and a resize (a new init) follow; another window brought in front stops the updates; a
// member who joins mid-share gets the picture. Pictures go to the test output.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "client/documents/DocumentSession.h"
#include "client/documents/tests/Fixtures.h"
#include "client/session/EOController.h"
#include "client/session/tests/RecordingUi.h"
#include "client/sharing/desktop/AppShareViewer.h"
#include "client/sharing/desktop/LockedImage.h"
#include "client/sharing/rfb/ColourConverter.h"
#include "client/sharing/rfb/Translator.h"
#include "client/sharing/window/WindowShareHost.h"
#include "relay/tests/RelayHarness.h"
#include "tests/support/XvfbServer.h"
#include "wire/Utf.h"

// Xlib's macros clash with names in the session headers: last.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Forwards each send to `target`, which must be set before the first send. Presenter sets it to
// its controller in its constructor, so the host can be built before the controller that it sends
// through.
class ForwardingSender : public session::DataSender {
public:
    session::DataSender* target = nullptr;
    bool sendAudioData(uint16_t p, std::span<const uint8_t> d) override { return target->sendAudioData(p, d); }
    bool sendVideoData(uint16_t p, std::span<const uint8_t> d) override { return target->sendVideoData(p, d); }
    bool sendTypedData(uint8_t t, uint16_t p, std::span<const uint8_t> d) override { return target->sendTypedData(t, p, d); }
};

// The members are built in the order they are declared. The host is handed `forward` before the
// controller exists, and the controller then takes the host in the fourth slot of its parts. The
// destructor body runs before any member is destroyed, so `host.shutdown()` runs while the
// controller is still alive.
struct Presenter {
    sessiontest::RecordingUi ui;
    ForwardingSender forward;
    windowshare::WindowShareHost host{forward};
    session::EOController controller{&ui, {nullptr, nullptr, nullptr, &host, nullptr}};
    Presenter() { forward.target = &controller; }
    ~Presenter() { host.shutdown(); }
};

// The viewer decodes into `image`, and the checks below read snapshots from it. The viewer is
// handed to the controller in the fifth slot of its parts.
struct Viewer {
    sessiontest::RecordingUi ui;
    LockedImage image;
    AppShareViewer viewer{image};
    session::EOController controller{&ui, {nullptr, nullptr, nullptr, nullptr, &viewer}};
};

// The identity names the relay on loopback at `port`, the conference, the csid and the user name.
// The tests pass "pres" or "view" as the csid, which are the two values SetUp stores with the
// conference.
template <typename P>
void identify(P& p, uint16_t port, std::u16string_view cname, std::u16string_view csid, std::u16string_view uname) {
    p.controller.connection().setIdentity({wire::widen("127.0.0.1:" + std::to_string(port)), std::u16string(cname),
                                           std::u16string(csid), std::u16string(uname), u"direct"});
}

// The area of the screen in the wire format and back to colours.
std::vector<std::uint32_t> grabArea(Display* dpy, int x, int y, int w, int h) {
    // The area is read from the root window, so it is whatever is visible there, including any
    // window on top.
    XImage* img = XGetImage(dpy, DefaultRootWindow(dpy), x, y, unsigned(w), unsigned(h), AllPlanes, ZPixmap);
    const rfb::PixelFormat wire = rfb::PixelFormat::wire16();
    rfb::Translator t;
    // Converting to the 16-bit wire format and back gives the expected picture the same loss as
    // the viewer's. That is why `showsArea` can demand exactly equal pixels. The presenter is set
    // to depth 16 to match.
    t.select(rfb::PixelFormat::rgb888(), wire);
    std::vector<std::uint8_t> out(std::size_t(w) * h * 2);
    t.translate(reinterpret_cast<const std::uint8_t*>(img->data), out.data(), img->bytes_per_line, w, h);
    const rfb::ColourConverter colours(wire);
    std::vector<std::uint32_t> rgb(std::size_t(w) * h);
    for (std::size_t i = 0; i < rgb.size(); ++i) {
        std::uint32_t p = 0;
        // Each wire pixel is two bytes; they are copied into the low bytes of `p` in host byte
        // order before conversion back to 0xRRGGBB.
        std::memcpy(&p, out.data() + i * 2, 2);
        rgb[i] = colours.rgb(p);
    }
    XDestroyImage(img);
    return rgb;
}

// Writes a binary PPM (P6, maximum 255), three bytes R, G, B per 0xRRGGBB pixel, creating the
// directory first. The viewer and presenter pictures can then be compared by eye.
void writePpm(const fs::path& file, int w, int h, const std::vector<std::uint32_t>& rgb) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    out << "P6\n" << w << " " << h << "\n255\n";
    for (std::uint32_t p : rgb) {
        const char c[3] = {char(p >> 16), char(p >> 8), char(p)};
        out.write(c, 3);
    }
}

class WindowShareRelay : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp still runs TearDown with `dpy` null, which is why TearDown checks it.
        if (!xvfb.ok()) GTEST_SKIP() << "Xvfb is not available";
        xvfb.makeDefault();
        dpy = XOpenDisplay(xvfb.display().c_str());
        ASSERT_TRUE(dpy);
        ASSERT_TRUE(relay.waitListening()) << relay.err();
        // Registers this test's conference. The csids "view" and "pres" given here are the ones
        // `identify` passes.
        relaytest::putConference({name, "Document review", "", "view", "pres"});
        outDir = fs::path(::testing::TempDir()) / "document-share-e2e";
        // TEST_OUTPUT_DIR, when set, takes the place of the test temporary directory for the
        // pictures.
        if (const char* d = std::getenv("TEST_OUTPUT_DIR")) outDir = fs::path(d) / "document-share-e2e";
    }
    void TearDown() override {
        if (dpy) XCloseDisplay(dpy);
    }
    Window makeWindow(int x, int y, int w, int h, unsigned long colour) {
        XSetWindowAttributes a{};
        // With override_redirect the window maps at exactly x, y with no frame. The grabs of the
        // screen area rely on that position.
        a.override_redirect = True;
        a.background_pixel = colour;
        Window made = XCreateWindow(dpy, DefaultRootWindow(dpy), x, y, unsigned(w), unsigned(h), 0, CopyFromParent,
                                    InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
        XMapRaised(dpy, made);
        // Syncs so the window is mapped before the caller focuses, paints or grabs it.
        XSync(dpy, False);
        return made;
    }
    // Paints the document's current page or slide over the whole window, as the view does.
    void showDocument(documents::DocumentSession& s, Window win, int w, int h) {
        std::vector<std::uint8_t> px;
        // The whole page, from 0 to its width and height in twips, is painted into w x h BGRA
        // pixels.
        ASSERT_TRUE(s.paint(w, h, {0, 0, s.info().widthTwips, s.info().heightTwips}, px));
        // Reading the window first gives an XImage in the server's own layout. XPutPixel then
        // stores each packed 0xRRGGBB value in that layout.
        XImage* img = XGetImage(dpy, win, 0, 0, unsigned(w), unsigned(h), AllPlanes, ZPixmap);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const std::uint8_t* p = px.data() + (std::size_t(y) * w + x) * 4;
                XPutPixel(img, x, y, std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0]);
            }
        GC gc = XCreateGC(dpy, win, 0, nullptr);
        XPutImage(dpy, win, gc, img, 0, 0, 0, 0, unsigned(w), unsigned(h));
        XFreeGC(dpy, gc);
        XDestroyImage(img);
        // Syncs so the pixels are on the server before a grab compares against them.
        XSync(dpy, False);
    }
    ::testing::AssertionResult showsArea(Viewer& v, int x, int y, int w, int h, const std::string& picture) {
        std::vector<std::uint32_t> want;
        bool same = false;
        const auto until = std::chrono::steady_clock::now() + 20s;
        while (!same && std::chrono::steady_clock::now() < until) {
            want = grabArea(dpy, x, y, w, h);
            same = v.image.waitFor(
                [&](const LockedImage::Snapshot& s) { return s.width == w && s.height == h && s.pixels == want; }, 500ms);
        }
        const auto got = v.image.snapshot();
        writePpm(outDir / (picture + "-presenter-window.ppm"), w, h, want);
        writePpm(outDir / (picture + "-viewer.ppm"), got.width, got.height, got.pixels);
        if (same) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "viewer " << got.width << "x" << got.height << " differs; pictures in "
                                             << outDir;
    }

    // Screen 1024 x 768 at depth 24; `grabArea` reads its pixels as rgb888.
    xtest::XvfbServer xvfb{1024, 768, 24};
    Display* dpy = nullptr;
    relaytest::RelayProcess relay;
    // Each run gets its own conference name; `cname` is its UTF-16 form for `identify`.
    std::string name = relaytest::uniqueName("document");
    std::u16string cname = wire::utf8ToUtf16(name);
    fs::path outDir;
};

}  // namespace

TEST_F(WindowShareRelay, ViewersSeeTheDocumentWindowThroughTheRelay) {
    const auto& fx = docfixtures::files(DOC_RENDERER_PROGRAM);
    // A renderer of its own, started with the fixture profile.
    documents::RendererClient renderer({DOC_RENDERER_PROGRAM, fx.profile});
    documents::DocumentSession doc(renderer);
    ASSERT_TRUE(doc.open(*documents::kindFor("PowerPoint.Show"), fx.pptx)) << doc.lastError();

    const int x = 120, y = 90;
    int w = 640, h = 360;
    // The shared area is x 120 to 759 and y 90 to 449 until the resize.
    Window win = makeWindow(x, y, w, h, 0xFFFFFF);
    // Focus goes to the document window first, because the share stops sending while another
    // window holds focus.
    XSetInputFocus(dpy, win, RevertToParent, CurrentTime);
    showDocument(doc, win, w, h);

    Presenter ann;
    ann.host.setSendingRate(relayframes::rateForSpeed(10000));
    // Depth 16, the format `grabArea` converts through.
    ann.host.setPixelDepth(16);
    // The host shares whichever window this returns; here it is always the document window.
    ann.host.setWindowProvider([win] { return static_cast<unsigned long>(win); });
    identify(ann, relay.port(), cname, u"pres", u"Ann");
    ann.controller.startSession();
    ASSERT_TRUE(ann.ui.waitFor("members 1:Ann")) << ann.ui.dump();

    Viewer bob;
    identify(bob, relay.port(), cname, u"view", u"Bob");
    bob.controller.startSession();
    ASSERT_TRUE(bob.ui.waitFor("members 1:Ann 2:Bob")) << bob.ui.dump();

    ann.controller.requestDocumentSharing();
    // Ann's interface reports a document share, not a desktop one. Bob is told that member 1
    // presents.
    ASSERT_TRUE(ann.ui.waitFor("presenting desktop=0 document=1")) << ann.ui.dump();
    ASSERT_TRUE(bob.ui.waitFor("presenter 1")) << bob.ui.dump();
    EXPECT_TRUE(showsArea(bob, x, y, w, h, "1-slide1"));

    // The next slide.
    ASSERT_TRUE(doc.setPart(1));
    showDocument(doc, win, w, h);
    EXPECT_TRUE(showsArea(bob, x, y, w, h, "2-slide2"));

    // The presenter's window grows: a new init, and the viewer takes the new size.
    w = 800;
    h = 450;
    XResizeWindow(dpy, win, unsigned(w), unsigned(h));
    XSync(dpy, False);
    showDocument(doc, win, w, h);
    EXPECT_TRUE(showsArea(bob, x, y, w, h, "3-resized"));
    EXPECT_EQ(bob.viewer.connection().width(), w);

    // Another application in front: the next slide is not sent.
    Window other = makeWindow(900, 650, 100, 100, 0x00FF00);
    XSetInputFocus(dpy, other, RevertToParent, CurrentTime);
    XSync(dpy, False);
    // Gives the host time to see the focus change before the slide changes.
    std::this_thread::sleep_for(1200ms);
    const auto before = bob.image.snapshot();
    ASSERT_TRUE(doc.setPart(2));
    showDocument(doc, win, w, h);
    // Waits for at least three more host cycles (at most 200 x 25 ms = 5 s). Only after the host
    // has had several chances to send the new slide must Bob's pixels still equal the earlier
    // snapshot.
    const std::uint64_t cycles = ann.host.cycles();
    for (int i = 0; i < 200 && ann.host.cycles() < cycles + 3; ++i) std::this_thread::sleep_for(25ms);
    EXPECT_EQ(bob.image.snapshot().pixels, before.pixels);
    // Back in front: it is.
    XSetInputFocus(dpy, win, RevertToParent, CurrentTime);
    XSync(dpy, False);
    EXPECT_TRUE(showsArea(bob, x, y, w, h, "4-front-again"));

    // A member who joins mid-share gets the init and the picture.
    Viewer cid;
    identify(cid, relay.port(), cname, u"view", u"Cid");
    cid.controller.startSession();
    ASSERT_TRUE(cid.ui.waitFor("members 1:Ann 2:Bob 3:Cid")) << cid.ui.dump();
    EXPECT_TRUE(showsArea(cid, x, y, w, h, "5-joined"));

    // Ends the share before the sessions stop.
    ann.controller.endDocumentSharing();
    ann.controller.stopSession();
    bob.controller.stopSession();
    cid.controller.stopSession();
}
