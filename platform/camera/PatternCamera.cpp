/*
 * Draws the test pattern into an RGB buffer and serves it as a clocked virtual camera. configure
 * checks and stores the requested size and rate, and each produce() draws frame `index` with the
 * current wall-clock time. A small canvas helper clips every rectangle to the picture, so text and
 * the moving square may reach past the edges without writing outside the buffer.
 */
#include "platform/camera/PatternCamera.h"

#include <algorithm>
#include <cstdio>

namespace camera {

namespace {

// 5 × 7 glyphs, one byte per row, bit 4 the leftmost column: digits 0-9, then ':'.
constexpr uint8_t kGlyphs[11][7] = {
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}, {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}, {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E},
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}, {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E},
    {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}, {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}, {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C},
    {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00},
};

struct Canvas {
    std::span<uint8_t> rgb;
    int width;
    int height;

    void fill(int x0, int y0, int w, int h, uint8_t r, uint8_t g, uint8_t b) {
        const int x1 = std::min(width, x0 + w), y1 = std::min(height, y0 + h);
        for (int y = std::max(0, y0); y < y1; ++y)
            for (int x = std::max(0, x0); x < x1; ++x) {
                uint8_t* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
                p[0] = r, p[1] = g, p[2] = b;
            }
    }
    void text(int x, int y, int scale, const char* s) {
        // Each character advances 6 × scale pixels, five columns plus a gap; characters other than
        // digits and ':' leave a blank.
        for (; *s; ++s, x += 6 * scale) {
            const int glyph = *s == ':' ? 10 : *s - '0';
            if (glyph < 0 || glyph > 10) continue;
            for (int row = 0; row < 7; ++row)
                for (int col = 0; col < 5; ++col)
                    if (kGlyphs[glyph][row] & (0x10 >> col))
                        fill(x + col * scale, y + row * scale, scale, scale, 255, 255, 255);
        }
    }
};

}  // namespace

void drawPattern(std::span<uint8_t> rgb, int width, int height, uint64_t index, std::time_t wallClock) {
    // A buffer too small for the picture is left untouched.
    if (width <= 0 || height <= 0 || rgb.size() < static_cast<std::size_t>(width) * height * 3) return;
    Canvas c{rgb, width, height};
    const int barsHeight = height * 2 / 3;
    for (int i = 0; i < 8; ++i) {
        // Integer division spreads the remainder. For width 10 the bars are 1, 1, 1, 2, 1, 1, 1, 2
        // pixels wide, and the last ends exactly at 10.
        const int x0 = i * width / 8, x1 = (i + 1) * width / 8;
        c.fill(x0, 0, x1 - x0, barsHeight, kPatternBars[i][0], kPatternBars[i][1], kPatternBars[i][2]);
    }
    c.fill(0, barsHeight, width, height - barsHeight, 48, 48, 64);
    const int scale = std::max(1, height / 120);
    const int square = 16 * scale;
    const int travel = std::max(1, width - square);
    const int step = static_cast<int>((index * 4 * scale) % (2 * travel));
    // Reflects the step so the square bounces. At height 480 and width 640, scale is 4 and travel
    // is 576; frame 40 gives step 640, so x is 1152 − 640 = 512.
    const int x = step < travel ? step : 2 * travel - step;  // back and forth
    c.fill(x, barsHeight + 2 * scale, square, square, 255, 160, 0);

    char counter[16];
    std::snprintf(counter, sizeof counter, "%06u", static_cast<unsigned>(index % 1000000));
    std::tm tm{};
    localtime_r(&wallClock, &tm);
    char clock[16];
    std::snprintf(clock, sizeof clock, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
    const int textY = height - 9 * scale;
    c.text(2 * scale, textY, scale, counter);
    // The clock's eight characters take 8 × 6 × scale pixels, so it ends 2 × scale from the right
    // edge, matching the counter's margin on the left.
    c.text(width - 2 * scale - 8 * 6 * scale, textY, scale, clock);
}

bool PatternCamera::configure(int width, int height, double framesPerSecond) {
    if (width <= 0 || height <= 0 || width > kMaxFrameWidth || height > kMaxFrameHeight || !(framesPerSecond > 0)) {
        setWhy("unsupported format");
        return false;
    }
    width_ = width;
    height_ = height;
    setRate(framesPerSecond);
    return true;
}

bool PatternCamera::produce(uint64_t index, std::vector<uint8_t>& rgb) {
    drawPattern(rgb, width_, height_, index, std::time(nullptr));
    return true;
}

}  // namespace camera
