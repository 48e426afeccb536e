// The viewer's stream handling as the controller drives it: frames before an init are
// ignored, a second init while started is ignored, a reset whitens the picture even in the
// middle of an update, and the next init starts it again.
#include <gtest/gtest.h>

#include "client/sharing/desktop/AppShareViewer.h"
#include "client/sharing/desktop/LockedImage.h"
#include "client/sharing/rfb/PixelFormat.h"

using namespace std::chrono_literals;

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes init(int w, int h) {
    Bytes b = {4, 0, 0, 0, std::uint8_t(w >> 8), std::uint8_t(w), std::uint8_t(h >> 8), std::uint8_t(h)};
    const auto f = rfb::PixelFormat::wire16().toWire();
    b.insert(b.end(), f.begin(), f.end());
    b.insert(b.end(), {0, 0, 0, 2, 'p', 0});
    return b;
}

// A FramebufferUpdate with one Raw rect of w x h filled with a 16-bit pixel.
Bytes rawUpdate(int w, int h, std::uint16_t pixel) {
    Bytes b = {0, 0, 0, 1, 0, 0, 0, 0, std::uint8_t(w >> 8), std::uint8_t(w), std::uint8_t(h >> 8), std::uint8_t(h), 0, 0, 0, 0};
    for (int i = 0; i < w * h; ++i) {
        b.push_back(std::uint8_t(pixel));
        b.push_back(std::uint8_t(pixel >> 8));
    }
    return b;
}

constexpr std::uint16_t kRed16 = 0x003F;  // red 6 bits at the bottom

bool uniform(const LockedImage::Snapshot& s, int w, int h, std::uint32_t rgb) {
    if (s.width != w || s.height != h) return false;
    for (std::uint32_t p : s.pixels)
        if (p != rgb) return false;
    return true;
}

}  // namespace

TEST(Viewer, StreamStartsAtAnInitIgnoresRepeatsAndWhitensOnReset) {
    LockedImage image;
    AppShareViewer viewer(image);
    viewer.start();

    // Before any init: ignored.
    const Bytes early = rawUpdate(4, 4, kRed16);
    viewer.dataReceived(0xCC, 1, early);
    EXPECT_FALSE(viewer.streamStarted());

    const Bytes first = init(64, 48);
    viewer.dataReceived(0xC6, 1, first);
    EXPECT_TRUE(viewer.streamStarted());
    EXPECT_EQ(viewer.presenter(), 1);
    const Bytes red = rawUpdate(64, 48, kRed16);
    viewer.dataReceived(0xD3, 1, std::span(red).first(3000));
    viewer.dataReceived(0xCC, 1, std::span(red).subspan(3000));
    ASSERT_TRUE(image.waitFor([](const auto& s) { return uniform(s, 64, 48, 0xFF0000); }, 5s));

    // A second init while started is ignored: the size stays.
    const Bytes other = init(32, 32);
    viewer.dataReceived(0xC6, 1, other);
    viewer.dataReceived(0xCC, 1, red);
    ASSERT_TRUE(image.waitFor([](const auto& s) { return s.updates >= 2; }, 5s));
    EXPECT_TRUE(uniform(image.snapshot(), 64, 48, 0xFF0000));

    // Reset in the middle of an update: half a message is in, then the presenter ends.
    viewer.dataReceived(0xD3, 1, std::span(red).first(1000));
    std::this_thread::sleep_for(100ms);
    viewer.reset();
    EXPECT_TRUE(image.waitFor([](const auto& s) { return uniform(s, 64, 48, 0xFFFFFF); }, 5s));
    viewer.dataReceived(0xCC, 1, red);  // not started: ignored
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(uniform(image.snapshot(), 64, 48, 0xFFFFFF));

    // The next init starts it again, with its own size.
    viewer.dataReceived(0xC6, 2, other);
    const Bytes small = rawUpdate(32, 32, kRed16);
    viewer.dataReceived(0xCC, 2, small);
    EXPECT_TRUE(image.waitFor([](const auto& s) { return uniform(s, 32, 32, 0xFF0000); }, 5s));
    EXPECT_EQ(viewer.presenter(), 2);
    viewer.stop();
}

TEST(Viewer, AViewerThatFallsTooFarBehindDropsItsStreamUntilTheNextInit) {
    LockedImage image;
    AppShareViewer viewer(image);  // never started: nothing is decoded, everything piles up
    viewer.dataReceived(0xC6, 1, init(64, 48));
    const Bytes chunk(8192, 0);
    std::size_t sent = 0;
    while (viewer.streamStarted() && sent <= AppShareViewer::kMaxPendingBytes) {
        viewer.dataReceived(0xC4, 1, chunk);
        sent += chunk.size();
    }
    EXPECT_FALSE(viewer.streamStarted()) << "the stream was dropped once the bound was reached";
    EXPECT_LE(sent, AppShareViewer::kMaxPendingBytes);
    viewer.dataReceived(0xC6, 1, init(64, 48));
    EXPECT_TRUE(viewer.streamStarted()) << "the next init starts it again";
}
