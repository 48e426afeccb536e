// The desktop-sharing host on a private Xvfb with a recording sender in place of the relay:
// the init frame, resending to newcomers, remote input blocks of any size and content, the
// colour option, the client limit of the server.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <algorithm>
#include <random>

#include "client/sharing/ShareName.h"
#include "client/sharing/desktop/AppShareViewer.h"
#include "client/sharing/desktop/DesktopShareHost.h"
#include "client/sharing/desktop/LockedImage.h"
#include "client/sharing/desktop/vncServer.h"
#include "tests/support/XvfbServer.h"

#include <X11/Xlib.h>

using namespace std::chrono_literals;

namespace {

// Keeps every frame and feeds the viewers attached to it, as the relay would.
class RecordingSender : public session::DataSender {
public:
    struct Frame {
        std::uint8_t type;
        std::vector<std::uint8_t> data;
    };
    bool sendAudioData(uint16_t, std::span<const uint8_t>) override { return false; }
    bool sendVideoData(uint16_t, std::span<const uint8_t>) override { return false; }
    // Every frame the host sends must be addressed to participant 0 and fit in one relay chunk. It
    // is copied, then handed to each attached viewer with 1 as the sender's number, all under the
    // mutex, so viewers get frames in send order.
    bool sendTypedData(uint8_t type, uint16_t participant, std::span<const uint8_t> data) override {
        EXPECT_EQ(participant, 0);
        EXPECT_LE(data.size(), relayframes::kChunkSize);
        std::lock_guard lock(mutex);
        frames.push_back({type, {data.begin(), data.end()}});
        // Viewers are fed while the mutex is held, so a viewer attached mid-stream by attach()
        // starts between two frames, never inside one.
        for (AppShareViewer* v : viewers) v->dataReceived(type, 1, data);
        cv.notify_all();
        return true;
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return frames.size();
    }
    // Counts frames from construction, not from the call, so callers pass count() plus the number
    // they await. Returns false when the timeout ends first.
    bool waitFrames(std::size_t n, std::chrono::milliseconds t = 10s) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, t, [&] { return frames.size() >= n; });
    }
    void attach(AppShareViewer& v) {
        std::lock_guard lock(mutex);
        viewers.push_back(&v);
    }
    // Public, so tests lock the mutex and read frames or clear viewers directly. The viewer
    // pointers are not owned: a viewer must be removed here before it is stopped or destroyed
    // while the host can still send.
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<Frame> frames;
    std::vector<AppShareViewer*> viewers;
};

// Samples every 7th pixel both ways after checking the size. The 40x40 bottom-right corner is
// skipped because the pointer sits at (319, 239). For 320x240, the sample (315, 238) is skipped
// since 315 > 280 and 238 > 200.
bool showsColour(const LockedImage::Snapshot& s, int w, int h, std::uint32_t rgb) {
    if (s.width != w || s.height != h) return false;
    for (int y = 0; y < h; y += 7)
        for (int x = 0; x < w; x += 7)
            if (s.at(x, y) != rgb && !(x > w - 40 && y > h - 40)) return false;  // cursor corner
    return true;
}

class Host : public ::testing::Test {
protected:
    // Skips when Xvfb cannot run and makes it the default display. It then maps a red window
    // covering the whole 320x240 screen, so every captured pixel outside the cursor corner is red;
    // override_redirect places it without a window manager's say.
    void SetUp() override {
        if (!xvfb.ok()) GTEST_SKIP() << "Xvfb is not available";
        xvfb.makeDefault();
        dpy = XOpenDisplay(xvfb.display().c_str());
        XSetWindowAttributes a{};
        a.override_redirect = True;
        a.background_pixel = 0xFF0000;  // pure red survives both wire formats exactly
        win = XCreateWindow(dpy, DefaultRootWindow(dpy), 0, 0, 320, 240, 0, CopyFromParent, InputOutput,
                            CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
        XMapRaised(dpy, win);
        // Parks the pointer on the last pixel, inside the corner showsColour ignores.
        XWarpPointer(dpy, None, DefaultRootWindow(dpy), 0, 0, 0, 0, 319, 239);
        // Waits until the window is mapped and the pointer moved before any capture starts.
        XSync(dpy, False);
    }
    void TearDown() override {
        // dpy stays null when SetUp skipped.
        if (dpy) XCloseDisplay(dpy);
    }
    // The pointer position on the root window, as the X server holds it, used to see injected
    // motion take effect.
    rfb::Point pointer() {
        Window r, c;
        int x, y, wx, wy;
        unsigned m;
        XQueryPointer(dpy, DefaultRootWindow(dpy), &r, &c, &x, &y, &wx, &wy, &m);
        return {x, y};
    }
    // The 320x240 size here is what the init frame's width and height are checked against.
    xtest::XvfbServer xvfb{320, 240, 24};
    Display* dpy = nullptr;
    Window win = 0;
};

}  // namespace

TEST_F(Host, TheInitFrameCarriesTheWireFormatOfTheColourOptionAndTheNameInUtf16) {
    for (int depth : {16, 8}) {
        SCOPED_TRACE(depth);
        RecordingSender sender;
        DesktopShareHost host(sender);
        host.setPixelDepth(depth);
        // A rate high enough that pacing never holds frames past the waits below.
        host.setSendingRate(1 << 20);
        host.start();
        // Waits for the init plus at least one frame after it. The host is stopped before the
        // mutex is taken here, since its sends take the same mutex.
        ASSERT_TRUE(sender.waitFrames(2));
        host.stop();
        std::lock_guard lock(sender.mutex);
        const auto& init = sender.frames[0];
        ASSERT_EQ(init.type, relayframes::kInit);
        ASSERT_GE(init.data.size(), 28u);
        // Layout as checked: width big-endian at bytes 4–5, height at 6–7, the pixel format's wire
        // bytes from 8, a big-endian byte length at 24–27, then the name in UTF-16.
        EXPECT_EQ(init.data[0], 4);
        EXPECT_EQ((init.data[4] << 8) | init.data[5], 320);
        EXPECT_EQ((init.data[6] << 8) | init.data[7], 240);
        const auto wire = rfb::PixelFormat::forDepth(depth).toWire();
        EXPECT_TRUE(std::equal(wire.begin(), wire.end(), init.data.begin() + 8));
        // The computer's name and the display: what tells viewers that a desktop is shared.
        const std::u16string name = sharing::desktopShareName(vncServer::computerName(), xvfb.display());
        EXPECT_EQ(sharing::surfaceFromName(name), sharing::SharedSurface::Desktop);
        const std::uint32_t len = std::uint32_t(init.data[24]) << 24 | init.data[25] << 16 | init.data[26] << 8 | init.data[27];
        // The length is in bytes: a 10-character name gives 20, and a frame of 28 + 20 = 48 bytes.
        EXPECT_EQ(len, name.size() * 2);
        EXPECT_EQ(init.data.size(), 28 + len);
        for (std::size_t i = 0; i < name.size(); ++i)
            EXPECT_EQ(init.data[28 + 2 * i] | init.data[29 + 2 * i] << 8, name[i]);
        // The update after it is a FramebufferUpdate ending in a last frame.
        EXPECT_EQ(sender.frames[1].data[0], 0);
        EXPECT_TRUE(sender.frames.back().type == relayframes::kLast || sender.frames.size() > 2);
    }
}

TEST_F(Host, ANewcomerGetsTheInitAndAFullPictureOfAStillScreen) {
    RecordingSender sender;
    LockedImage firstImage, lateImage;
    AppShareViewer first(firstImage), late(lateImage);
    first.start();
    late.start();
    // Only the first viewer is attached before start, so only it receives the first init.
    sender.attach(first);
    DesktopShareHost host(sender);
    host.setSendingRate(1 << 20);
    host.start();
    ASSERT_TRUE(firstImage.waitFor([](const auto& s) { return showsColour(s, 320, 240, 0xFF0000); }, 10s));
    // With the screen still, no further updates come, so the late viewer can get a picture only
    // from the resent init and its full update.
    std::this_thread::sleep_for(500ms);  // the screen stays still from here on
    sender.attach(late);                 // joins: sees nothing until an init arrives
    EXPECT_FALSE(late.streamStarted());
    // Nothing else is sent on a still screen, so the frame at this index must be the resent init.
    const std::size_t before = sender.count();
    host.sendInitialScreenAgain();
    ASSERT_TRUE(lateImage.waitFor([](const auto& s) { return showsColour(s, 320, 240, 0xFF0000); }, 10s));
    {
        std::lock_guard lock(sender.mutex);
        ASSERT_GT(sender.frames.size(), before);
        EXPECT_EQ(sender.frames[before].type, relayframes::kInit);
    }
    // The earlier viewer ignored the second init and still shows the picture.
    EXPECT_TRUE(showsColour(firstImage.snapshot(), 320, 240, 0xFF0000));
    host.stop();
    first.stop();
    late.stop();
}

TEST_F(Host, RemoteInputOfAnySizeIsInjectedMessageByMessageAndGarbageIsHarmless) {
    RecordingSender sender;
    DesktopShareHost host(sender);
    host.setSendingRate(1 << 20);
    host.start();
    ASSERT_TRUE(sender.waitFrames(2));
    // 1000 pointer events in one 6000-byte block: longer than a slot, cut at message
    // boundaries; the last one wins.
    std::vector<std::uint8_t> block;
    // Each message is 6 bytes: type 5, a zero mask, then x and y big-endian. The last, i = 999,
    // gives x = 10 + 199 = 209 and y = 20 + 99 = 119.
    for (int i = 0; i < 1000; ++i) {
        const int x = 10 + i % 200, y = 20 + i % 100;
        block.insert(block.end(), {5, 0, std::uint8_t(x >> 8), std::uint8_t(x), std::uint8_t(y >> 8), std::uint8_t(y)});
    }
    host.inputReceived(2, block);
    const rfb::Point last{10 + 999 % 200, 20 + 999 % 100};
    // Polls up to 100 × 20 ms = 2 s for the injected motion to reach the X server.
    for (int i = 0; i < 100 && !(pointer() == last); ++i) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(pointer(), last);
    EXPECT_EQ(host.droppedBlocks(), 0u);

    // A cut text larger than a slot cannot be taken: refused, counted, nothing else breaks.
    std::vector<std::uint8_t> cut = {6, 0, 0, 0, 0, 0, 0x20, 0x00};
    cut.resize(8 + 0x2000, 'a');
    host.inputReceived(2, cut);
    EXPECT_EQ(host.droppedBlocks(), 1u);

    // A participant cannot change the stream: a SetPixelFormat to 32 bits from a viewer is
    // dropped, and the next full update still decodes in the init's format.
    {
        LockedImage image;
        AppShareViewer viewer(image);
        viewer.start();
        sender.attach(viewer);
        const std::vector<std::uint8_t> format = {0, 0, 0, 0, 32, 24, 0, 1, 0, 255, 0, 255, 0, 255, 16, 8, 0, 0, 0, 0};
        host.inputReceived(2, format);
        // 0x013F = 319 and 0x00EF = 239, the last pixel, so the cursor stays in the corner
        // showsColour skips.
        host.inputReceived(2, std::vector<std::uint8_t>{5, 0, 0x01, 0x3F, 0x00, 0xEF});  // the cursor to its corner
        host.sendInitialScreenAgain();
        EXPECT_TRUE(image.waitFor([](const auto& s) { return showsColour(s, 320, 240, 0xFF0000); }, 10s));
        {
            std::lock_guard lock(sender.mutex);
            // Detached under the lock before the viewer leaves scope, because the host keeps
            // streaming and would otherwise call a stopped viewer.
            sender.viewers.clear();
        }
        viewer.stop();
    }

    // Random blocks: whatever they parse as, the host keeps streaming.
    std::mt19937 rng(7);
    for (int i = 0; i < 300; ++i) {
        std::vector<std::uint8_t> junk(rng() % 5000);
        for (auto& b : junk) b = static_cast<std::uint8_t>(rng() % 8 == 0 ? rng() % 7 : rng());
        host.inputReceived(2, junk);
    }
    const std::size_t before = sender.count();
    host.sendInitialScreenAgain();
    // Two more frames: the resent init and at least one after it.
    EXPECT_TRUE(sender.waitFrames(before + 2));
    EXPECT_TRUE(host.streaming());
    host.stop();
}

TEST_F(Host, SharingStoppedAndStartedAtOnceStartsAgain) {
    RecordingSender sender;
    DesktopShareHost host(sender);
    host.setSendingRate(1 << 20);
    // Each start must send an init first, even straight after the previous stop.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const std::size_t before = sender.count();
        host.start();
        ASSERT_TRUE(sender.waitFrames(before + 2));
        {
            std::lock_guard lock(sender.mutex);
            EXPECT_EQ(sender.frames[before].type, relayframes::kInit);
        }
        host.stop();  // and at once the next start
    }
    host.stop();  // twice is harmless
}

TEST_F(Host, TheServerRefusesAClientBeyond127) {
    vncServer server;
    std::vector<int> numbers;
    // Numbers are handed out from 1 upward: 127 clients take 1 to 127, and the 128th gets -1.
    for (int i = 0; i < 127; ++i) numbers.push_back(server.addClient("c" + std::to_string(i), false, false));
    EXPECT_EQ(numbers.front(), 1);
    EXPECT_EQ(numbers.back(), 127);
    EXPECT_EQ(server.addClient("one too many", false, false), -1);
    server.removeClient(5);
    // After client 5 is removed, the next one gets 5 rather than a number past 127.
    EXPECT_EQ(server.addClient("again", false, false), 5) << "the lowest free number";
    EXPECT_EQ(server.clientNumbers().size(), 127u);
    server.removeAll();
    // Once every client is removed, the server holds no desktop capture.
    EXPECT_EQ(server.desktopCapture(), nullptr);
}

namespace {

// Records each cut text the viewer reports. The mutex guards the list, since has() reads it from
// the test thread.
struct CutTextRecorder : ViewerEvents {
    std::mutex mutex;
    std::vector<std::u16string> texts;
    void cutText(std::u16string_view t) override {
        std::lock_guard lock(mutex);
        texts.emplace_back(t);
    }
    bool has(const std::u16string& t) {
        std::lock_guard lock(mutex);
        return std::find(texts.begin(), texts.end(), t) != texts.end();
    }
};

// Asks the clipboard's owner for its text as UTF-8, as any X program would.
std::string readClipboard(Display* dpy, Window w) {
    // Asks the CLIPBOARD owner to convert to UTF8_STRING into a property on w, and polls for the
    // answer for up to 3 s. Other events and refusals (property None) are skipped. On timeout it
    // returns "(no answer)", which never equals real text, so the caller tries again.
    const Atom clip = XInternAtom(dpy, "CLIPBOARD", False), utf8 = XInternAtom(dpy, "UTF8_STRING", False),
               prop = XInternAtom(dpy, "HOST_TEST_CLIP", False);
    XConvertSelection(dpy, clip, utf8, prop, w, CurrentTime);
    XFlush(dpy);
    for (auto until = std::chrono::steady_clock::now() + 3s; std::chrono::steady_clock::now() < until;) {
        while (XPending(dpy)) {
            XEvent ev;
            XNextEvent(dpy, &ev);
            if (ev.type != SelectionNotify || ev.xselection.property == None) continue;
            Atom type;
            int format;
            unsigned long n, after;
            unsigned char* data = nullptr;
            // The length is in 32-bit units, so up to 256 KiB is read. Deleting the property
            // leaves it empty for the next request.
            XGetWindowProperty(dpy, w, prop, 0, 1 << 16, True, AnyPropertyType, &type, &format, &n, &after, &data);
            std::string text(reinterpret_cast<char*>(data), n);
            if (data) XFree(data);
            return text;
        }
        std::this_thread::sleep_for(10ms);
    }
    return "(no answer)";
}

}  // namespace

TEST_F(Host, ClipboardTextTravelsBothWays) {
    RecordingSender sender;
    LockedImage image;
    CutTextRecorder events;
    AppShareViewer viewer(image, &events);
    viewer.start();
    sender.attach(viewer);
    DesktopShareHost host(sender);
    host.setSendingRate(1 << 20);
    host.start();
    // A width of 320 means the first full picture has reached the viewer.
    ASSERT_TRUE(image.waitFor([](const auto& s) { return s.width == 320; }, 10s));

    // A remote controller's text lands on the presenter's clipboard, lines ended by CR LF.
    std::vector<std::uint8_t> cut = {6, 0, 0, 0, 0, 0, 0, 22};
    for (char16_t c : std::u16string(u"h\u00e9llo\nw\u00f6rld")) {
        cut.push_back(static_cast<std::uint8_t>(c));
        cut.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    host.inputReceived(2, cut);
    std::string text;
    // The newline must arrive as CR LF and é as UTF-8 C3 A9. This retries up to 50 times, 50 ms
    // apart.
    for (int i = 0; i < 50 && text != "h\xc3\xa9llo\r\nw\xc3\xb6rld"; ++i) {
        std::this_thread::sleep_for(50ms);
        text = readClipboard(dpy, win);
    }
    EXPECT_EQ(text, "h\xc3\xa9llo\r\nw\xc3\xb6rld");

    // Text the presenter copies reaches the viewers as ServerCutText.
    const Atom clip = XInternAtom(dpy, "CLIPBOARD", False), utf8 = XInternAtom(dpy, "UTF8_STRING", False);
    const std::string copied = "copied on the presenter's desktop \xe2\x82\xac";
    // The test window takes the clipboard. The loop then answers each request by writing the UTF-8
    // text into the requested property, whatever target was asked, until the viewer reports the
    // text or 10 s pass.
    XSetSelectionOwner(dpy, clip, win, CurrentTime);
    XFlush(dpy);
    for (auto until = std::chrono::steady_clock::now() + 10s;
         std::chrono::steady_clock::now() < until && !events.has(u"copied on the presenter's desktop \u20ac");) {
        while (XPending(dpy)) {
            XEvent ev;
            XNextEvent(dpy, &ev);
            if (ev.type != SelectionRequest) continue;
            const XSelectionRequestEvent& req = ev.xselectionrequest;
            XSelectionEvent reply{};
            reply.type = SelectionNotify;
            reply.requestor = req.requestor;
            reply.selection = req.selection;
            reply.target = req.target;
            reply.time = req.time;
            reply.property = req.property;
            XChangeProperty(dpy, req.requestor, req.property, utf8, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(copied.data()), static_cast<int>(copied.size()));
            XSendEvent(dpy, req.requestor, False, 0, reinterpret_cast<XEvent*>(&reply));
            XFlush(dpy);
        }
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(events.has(u"copied on the presenter's desktop \u20ac"));
    // The host stops before the viewer is detached and stopped, so no frame reaches a stopped
    // viewer.
    host.stop();
    {
        std::lock_guard lock(sender.mutex);
        sender.viewers.clear();
    }
    viewer.stop();
}
