#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "client/sharing/desktop/ScrollDetect.h"
#include "client/sharing/rfb/Region.h"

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

// The capture sees a scroll in whatever pieces the damage reports and its passes cut it into.
// Each case is a series of capture passes: what the screen shows at the grab and the damage
// reported since the pass before. A pass does what the capture does: look for a scroll in
// the damage (plus the area copied in the pass before, which is grabbed again), move the
// previous frame by it, then compare the rest in blocks, the new damage first. Every copy must be exact, the
// previous frame must end equal to the screen (nothing lost), and of the window only the
// exposed lines (and, where the damage cut the move in two, one band more) go as changed.
TEST(ScrollDetect, AScrollIsFoundHoweverItsDamageIsCutIntoPasses) {
    constexpr int W = 320, H = 240, kLine = 16;
    const rfb::Rect window{20, 20, 300, 220};
    // Screen states: 0 before, 1 moved up one line with the exposed line still showing the
    // old pixels (the copy done, the new line not yet drawn), 2 moved with the new line
    // drawn, 3 as 2 plus a clock changed outside the window, 4 moved up two lines.
    auto screen = [&](int state) {
        Frames f(W, H);
        if (state == 0) return f.old;
        const int lines = state == 4 ? 2 : 1;
        for (int y = window.top; y < window.bottom - lines * kLine; ++y)
            std::memcpy(&f.at(f.now, window.left, y), &f.at(f.old, window.left, y + lines * kLine),
                        std::size_t(window.width()) * 4);
        if (state != 1)
            for (int y = window.bottom - lines * kLine; y < window.bottom; ++y)
                for (int x = window.left; x < window.right; ++x) f.at(f.now, x, y) = 0x2060A0u + std::uint32_t(y);
        if (state == 3)
            for (int y = 2; y < 10; ++y)
                for (int x = 2; x < 18; ++x) f.at(f.now, x, y) ^= 0xFFFFFFu;
        return f.now;
    };
    struct Pass {
        int state;
        std::vector<rfb::Rect> damage;
    };
    struct Case {
        const char* name;
        std::vector<Pass> passes;
        int offsetY;
        int maxChangedRows;  // rows of the window sent as changed
    };
    const rfb::Rect copyDest{20, 20, 300, 204}, newLine{20, 204, 300, 220};
    const Case cases[] = {
        {"copy and new line in one pass", {{2, {window}}}, -16, 16},
        {"copy in one pass, new line in the next", {{1, {copyDest}}, {2, {newLine}}}, -16, 16},
        {"copy and new line reported apart, one pass", {{2, {copyDest, newLine}}}, -16, 16},
        {"whole window grabbed before the new line is drawn", {{1, {window}}, {2, {newLine}}}, -16, 16},
        {"a pass before the pixels change", {{0, {window}}, {2, {window}}}, -16, 16},
        {"damage of the copy cut over two passes", {{2, {{20, 20, 300, 120}}}, {2, {{20, 120, 300, 220}}}}, -16, 32},
        {"a clock elsewhere changes in the same pass", {{3, {window, {2, 2, 18, 10}}}}, -16, 16},
        {"two scrolls seen at once", {{4, {window}}}, -32, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint32_t> back = screen(0), now;
        rfb::Region regrab, changed;
        int copies = 0;
        for (const Pass& pass : c.passes) {
            now = screen(pass.state);
            const FrameBuffers frames{reinterpret_cast<const std::uint8_t*>(now.data()),
                                      reinterpret_cast<std::uint8_t*>(back.data()), W, H, W * 4, 4};
            rfb::Region fresh;
            for (const rfb::Rect& r : pass.damage) fresh.addRect(r);
            const rfb::Region damage = fresh.unionWith(regrab);
            rfb::Region copied;
            if (const auto found = capture::findScrollInDamage(frames, damage)) {
                ++copies;
                EXPECT_EQ(found->offset, (rfb::Point{0, c.offsetY}));
                for (int y = found->dest.top; y < found->dest.bottom; ++y)
                    ASSERT_EQ(std::memcmp(&now[std::size_t(y) * W + found->dest.left],
                                          &back[std::size_t(y - found->offset.y) * W + found->dest.left - found->offset.x],
                                          std::size_t(found->dest.width()) * 4),
                              0)
                        << "copy not exact at row " << y;
                capture::moveRect(reinterpret_cast<std::uint8_t*>(back.data()), W * 4, 4,
                                  found->dest, found->offset);
                copied.addRect(found->dest);
            }
            for (const rfb::Rect& r : fresh.subtract(copied).rects()) capture::compareBlocks(frames, r, changed);
            for (const rfb::Rect& r : regrab.subtract(fresh).subtract(copied).rects())
                capture::compareBlocks(frames, r, changed);
            regrab = copied;
        }
        EXPECT_GE(copies, 1);
        EXPECT_TRUE(back == now) << "the previous frame does not hold the screen";
        int rows = 0;
        const rfb::Region inWindow = changed.intersect(rfb::Region(window));
        for (int y = window.top; y < window.bottom; ++y)
            if (!inWindow.intersect(rfb::Region(rfb::Rect{window.left, y, window.right, y + 1})).isEmpty()) ++rows;
        EXPECT_LE(rows, c.maxChangedRows);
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
