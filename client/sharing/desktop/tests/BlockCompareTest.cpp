// Block comparison, buffer moves and report unpacking of the capture.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "client/sharing/desktop/BlockCompare.h"

using capture::FrameBuffers;
using rfb::Rect;

namespace {

// Both buffers start zeroed and the same size, with rows packed tightly (stride w * bpp), so the
// only pixels that differ are the ones a case pokes.
struct Frames {
    int w, h, bpp;
    std::vector<std::uint8_t> main, back;
    Frames(int w_, int h_, int bpp_) : w(w_), h(h_), bpp(bpp_), main(std::size_t(w_) * h_ * bpp_), back(main.size()) {}
    // The view points into the two vectors, so the Frames must outlive it and must not be resized
    // while it is in use.
    FrameBuffers view() { return {main.data(), back.data(), w, h, w * bpp, bpp}; }
    // Only the first byte of the pixel is written: with bpp 4 and a width of 100, poke(40, 5) sets
    // main[(5 * 100 + 40) * 4] = main[2160].
    void poke(int x, int y, std::uint8_t v) { main[(std::size_t(y) * w + x) * bpp] = v; }
};

}  // namespace

// Blocks are 32 by 32, counted from the report's corner and clipped to the report and the frame;
// e.g. (99, 69) in a 100 by 70 frame falls in the short block (96, 64)-(100, 70).
TEST(BlockCompare, FindsOnlyTheBlocksWhosePixelsDiffer) {
    struct Case {
        const char* name;
        int bpp;
        std::vector<std::pair<int, int>> pokes;
        Rect report;
        std::vector<Rect> expected;
    };
    const std::vector<Case> cases = {
        {"a report over unchanged pixels yields nothing", 4, {}, {0, 0, 100, 70}, {}},
        {"one pixel marks its block only", 4, {{40, 5}}, {0, 0, 100, 70}, {{32, 0, 64, 32}}},
        {"the last band and column are shorter", 4, {{99, 69}}, {0, 0, 100, 70}, {{96, 64, 100, 70}}},
        {"a change outside the report is not seen", 4, {{90, 50}}, {0, 0, 64, 32}, {}},
        {"blocks start at the report's corner", 4, {{12, 12}}, {10, 10, 100, 70}, {{10, 10, 42, 42}}},
        {"8-bit reports start on a multiple of 4", 1, {{5, 1}}, {5, 0, 20, 20}, {{4, 0, 20, 20}}},
        {"16-bit reports start on a multiple of 2", 2, {{3, 1}}, {3, 0, 20, 20}, {{2, 0, 20, 20}}},
        {"a report partly off the frame is clipped", 4, {{99, 0}}, {90, -20, 300, 10}, {{90, 0, 100, 10}}},
        {"two changes in one block give one block", 4, {{1, 1}, {30, 30}}, {0, 0, 32, 32}, {{0, 0, 32, 32}}},
    };
    // Each case gets fresh frames, so pokes and back-buffer updates never carry over between
    // cases.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Frames f(100, 70, c.bpp);
        for (auto [x, y] : c.pokes) f.poke(x, y, 0x5A);
        rfb::Region changed;
        capture::compareBlocks(f.view(), c.report, changed);
        rfb::Region expected;
        for (const Rect& r : c.expected) expected.addRect(r);
        EXPECT_TRUE(changed.equals(expected)) << changed.numRects() << " rects";
        // What was reported changed has been brought into the back buffer: a second compare
        // of the same report finds nothing.
        rfb::Region again;
        capture::compareBlocks(f.view(), c.report, again);
        EXPECT_TRUE(again.isEmpty());
    }
}

// iota makes bytes wrap modulo 256, so neighbouring pixels differ and a misplaced copy would show.
TEST(BlockCompare, CopiesTheRowsFromTheFirstDifferenceOnAndLeavesOtherBlocksAlone) {
    Frames f(64, 32, 4);
    std::iota(f.main.begin(), f.main.end(), 0);
    f.back = f.main;
    f.main[(10 * 64 + 3) * 4] ^= 0xFF;         // block 0, row 10
    // Pixel (40, 20) lies in the block x 32..64, outside the report, so compareBlocks must not
    // look at it or touch it.
    f.back[(20 * 64 + 40) * 4] ^= 0x0F;        // block 1 differs too: back has a stale pixel
    rfb::Region changed;
    capture::compareBlocks(f.view(), {0, 0, 32, 32}, changed);  // only block 0 is reported on
    EXPECT_TRUE(changed.equals(rfb::Region(Rect{0, 0, 32, 32})));
    // Inside the reported block the back buffer now matches main, including the rows from 10 down.
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            ASSERT_EQ(f.back[(y * 64 + x) * 4], f.main[(y * 64 + x) * 4]) << x << "," << y;
    // The stale pixel survives, which proves the copy stays inside the reported blocks.
    EXPECT_NE(f.back[(20 * 64 + 40) * 4], f.main[(20 * 64 + 40) * 4]);
}

TEST(BlockCompare, MoveKeepsOverlappingRowsIntact) {
    // The offsets cover both directions of overlap, and a move along one axis only, so moveRect
    // has to pick a copy order that never reads rows or pixels it has already overwritten.
    for (rfb::Point offset : {rfb::Point{30, 10}, rfb::Point{-7, -3}, rfb::Point{5, 0}, rfb::Point{0, 9}}) {
        SCOPED_TRACE(std::to_string(offset.x) + "," + std::to_string(offset.y));
        const int w = 80, h = 60;
        std::vector<std::uint8_t> buf(std::size_t(w) * h * 4);
        // The i / 320 term (320 is w * 4, one row of bytes) shifts the pattern from row to row, so
        // rows are not repeats of each other.
        for (std::size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<std::uint8_t>(i * 7 + i / 320);
        const std::vector<std::uint8_t> before = buf;
        const Rect dest{20, 15, 60, 45};
        capture::moveRect(buf.data(), w * 4, 4, dest, offset);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int b = 0; b < 4; ++b) {
                    // Expected result: pixels inside dest come from the old buffer at (x -
                    // offset.x, y - offset.y), and every pixel outside dest is unchanged.
                    const bool inside = x >= dest.left && x < dest.right && y >= dest.top && y < dest.bottom;
                    const std::size_t from = inside ? ((std::size_t(y - offset.y) * w + (x - offset.x)) * 4 + b)
                                                    : ((std::size_t(y) * w + x) * 4 + b);
                    ASSERT_EQ(buf[(std::size_t(y) * w + x) * 4 + b], before[from]) << x << "," << y;
                }
    }
}

// Each report word packs two 16-bit values, the first in the low half; pack(-5, 10) holds 0xFFFB
// in the low half, which must unpack as -5 by sign extension.
TEST(BlockCompare, ReportsUnpackAsSigned16BitPairs) {
    auto pack = [](int a, int b) {
        return std::uintptr_t(std::uint16_t(a)) | (std::uintptr_t(std::uint16_t(b)) << 16);
    };
    EXPECT_EQ(capture::unpackReport(pack(-5, 10), std::intptr_t(pack(1925, 1100))), (Rect{-5, 10, 1925, 1100}));
    // The limits of a signed 16-bit value, -32768 and 32767, have to come back exactly.
    EXPECT_EQ(capture::unpackReport(pack(0, -32768), std::intptr_t(pack(32767, 0))), (Rect{0, -32768, 32767, 0}));
}
