#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "client/sharing/desktop/ScrollDetect.h"

namespace {

using capture::FrameBuffers;

// Two 32-bit frames of w x h; "old" holds text-like rows (every row different), "now" starts
// as a copy of it.
struct Frames {
    int w, h;
    std::vector<std::uint32_t> old, now;
    Frames(int w_, int h_) : w(w_), h(h_), old(std::size_t(w_) * h_), now() {
        std::uint32_t state = 12345;
        for (auto& p : old) {
            state = state * 1103515245u + 12345u;
            p = (state >> 16) % 5 == 0 ? 0x101010 : 0xF0F0F0;
        }
        now = old;
    }
    std::uint32_t& at(std::vector<std::uint32_t>& v, int x, int y) { return v[std::size_t(y) * w + x]; }
    // Moves the old content of area by (dx, dy) in the new frame; exposed pixels get fresh values.
    void move(const rfb::Rect& area, int dx, int dy) {
        for (int y = area.top; y < area.bottom; ++y)
            for (int x = area.left; x < area.right; ++x) {
                const int sx = x - dx, sy = y - dy;
                const bool inside = sx >= area.left && sx < area.right && sy >= area.top && sy < area.bottom;
                at(now, x, y) = inside ? at(old, sx, sy) : 0x00FF00u + std::uint32_t(x * 7 + y * 13);
            }
    }
    FrameBuffers buffers() {
        return {reinterpret_cast<const std::uint8_t*>(now.data()), reinterpret_cast<std::uint8_t*>(old.data()), w, h,
                w * 4, 4};
    }
    // The copy is exact: the new frame's dest equals the old frame's dest - offset.
    bool exact(const capture::FoundCopy& c) {
        for (int y = c.dest.top; y < c.dest.bottom; ++y)
            for (int x = c.dest.left; x < c.dest.right; ++x)
                if (at(now, x, y) != at(old, x - c.offset.x, y - c.offset.y)) return false;
        return true;
    }
};

TEST(ScrollDetect, FindsStraightMovesOfAnAreaAndNothingElse) {
    struct Case {
        const char* name;
        rfb::Rect area;
        int dx, dy;
        bool found;
        rfb::Rect dest;
    };
    const Case cases[] = {
        {"one text line up", {40, 30, 280, 230}, 0, -16, true, {40, 30, 280, 214}},
        {"three lines down", {0, 0, 320, 240}, 0, 48, true, {0, 48, 320, 240}},
        {"sideways left", {20, 20, 300, 120}, -24, 0, true, {20, 20, 276, 120}},
        {"sideways right", {20, 20, 300, 120}, 30, 0, true, {50, 20, 300, 120}},
        {"too small a move area", {0, 0, 320, 20}, 0, -4, false, {}},
        {"nothing moved", {0, 0, 320, 240}, 0, 0, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Frames f(320, 240);
        f.move(c.area, c.dx, c.dy);
        const auto got = capture::findScroll(f.buffers(), capture::differingBounds(f.buffers(), {0, 0, 320, 240}));
        ASSERT_EQ(got.has_value(), c.found);
        if (!got) continue;
        EXPECT_EQ(got->dest, c.dest);
        EXPECT_EQ(got->offset, (rfb::Point{c.dx, c.dy}));
        EXPECT_TRUE(f.exact(*got));
    }
}

// Content that repeats (equal rows, a blank page) or changes unpredictably never yields a
// copy that is not exact.
TEST(ScrollDetect, ACopyIsAlwaysExact) {
    for (int kind = 0; kind < 3; ++kind) {
        SCOPED_TRACE(kind);
        Frames f(256, 256);
        if (kind == 0)  // every row the same: any shift matches, but so does no shift
            for (int y = 0; y < 256; ++y) std::memcpy(&f.at(f.old, 0, y), &f.at(f.old, 0, 0), 256 * 4);
        f.now = f.old;
        std::uint32_t state = 99;
        for (int y = 0; y < 256; ++y)
            for (int x = 0; x < 256; ++x) {
                state = state * 69069u + 1u;
                if (kind == 1 || (kind == 0 && y % 3 == 0) || (kind == 2 && x % 2 == 0)) f.at(f.now, x, y) = state >> 8;
            }
        if (kind == 2) f.move({0, 0, 256, 256}, 0, -10);
        const auto got = capture::findScroll(f.buffers(), {0, 0, 256, 256});
        if (got) {
            EXPECT_TRUE(f.exact(*got));
        }
        if (kind == 1) {
            EXPECT_FALSE(got.has_value());
        }
    }
}

TEST(ScrollDetect, DifferingBoundsIsTheTightBox) {
    Frames f(100, 80);
    EXPECT_TRUE(capture::differingBounds(f.buffers(), {0, 0, 100, 80}).isEmpty());
    f.at(f.now, 10, 20) ^= 1;
    f.at(f.now, 60, 41) ^= 1;
    EXPECT_EQ(capture::differingBounds(f.buffers(), {0, 0, 100, 80}), (rfb::Rect{10, 20, 61, 42}));
    EXPECT_EQ(capture::differingBounds(f.buffers(), {0, 0, 50, 80}), (rfb::Rect{10, 20, 11, 21}));
}

}  // namespace
