// rfb::ImageView: a read-only view of a captured screen image (pixels in the local format,
// rows bytesPerRow apart). Does not own the pixels; valid while the owner keeps them.
#pragma once

#include <cstdint>

#include "client/sharing/rfb/Rect.h"

namespace rfb {

struct ImageView {
    const std::uint8_t* pixels = nullptr;
    int width = 0;
    int height = 0;
    int bytesPerRow = 0;
    int bytesPerPixel = 4;

    bool contains(const Rect& r) const {
        return r.left >= 0 && r.top >= 0 && r.left <= r.right && r.top <= r.bottom &&
               r.right <= width && r.bottom <= height;
    }
    const std::uint8_t* at(int x, int y) const {
        return pixels + std::ptrdiff_t(y) * bytesPerRow + std::ptrdiff_t(x) * bytesPerPixel;
    }
};

}  // namespace rfb
