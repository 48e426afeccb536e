/*
 * Keeps the image as one row-major vector of width times height colours, indexed as y times width
 * plus x; drawing calls trust the rectangle to lie inside, as ViewerImage requires.
 */
#include "client/sharing/RgbImage.h"

#include <algorithm>
#include <cstring>
#include <new>

bool RgbImage::resize(int width, int height) {
    try {
        // Built aside and swapped in, so a failed allocation leaves the old pixels and size
        // unchanged.
        std::vector<std::uint32_t> fresh(std::size_t(width) * height, 0xFFFFFF);
        pixels_.swap(fresh);
    } catch (const std::bad_alloc&) {
        return false;
    }
    width_ = width;
    height_ = height;
    return true;
}

void RgbImage::fillWhite() { std::fill(pixels_.begin(), pixels_.end(), 0xFFFFFFu); }

void RgbImage::fillRect(const rfb::Rect& r, std::uint32_t rgb) {
    if (r.isEmpty()) return;
    for (int y = r.top; y < r.bottom; ++y) {
        std::uint32_t* row = pixels_.data() + std::size_t(y) * width_;
        std::fill(row + r.left, row + r.right, rgb);
    }
}

void RgbImage::setPixels(const rfb::Rect& r, const std::uint32_t* rgb) {
    if (r.isEmpty()) return;
    const std::size_t w = static_cast<std::size_t>(r.width());
    // The source advances by one packed row (the rect's width) while the destination advances by a
    // full image row.
    for (int y = r.top; y < r.bottom; ++y, rgb += w)
        std::memcpy(pixels_.data() + std::size_t(y) * width_ + r.left, rgb, w * 4);
}

void RgbImage::copyRect(const rfb::Rect& dest, rfb::Point src) {
    if (dest.isEmpty()) return;
    const std::size_t w = static_cast<std::size_t>(dest.width());
    const int h = dest.height();
    // Overlapping areas: walk rows against the direction of the move.
    const bool down = dest.top > src.y;
    for (int i = 0; i < h; ++i) {
        const int row = down ? h - 1 - i : i;
        std::memmove(pixels_.data() + std::size_t(dest.top + row) * width_ + dest.left,
                     pixels_.data() + std::size_t(src.y + row) * width_ + src.x, w * 4);
    }
}
