/*
 * Finds the 32x32 blocks that differ between the grabbed frame and the previous one while bringing
 * the previous one up to date, moves rectangles inside a frame buffer, and unpacks rectangle
 * reports. Callers own both buffers.
 */
#include "client/sharing/desktop/BlockCompare.h"

#include <algorithm>
#include <cstring>

namespace capture {

void compareBlocks(const FrameBuffers& f, const rfb::Rect& rectIn, rfb::Region& changed) {
    rfb::Rect rect = rectIn.intersect({0, 0, f.width, f.height});
    // An empty intersection ends here. The alignment below only lowers left and keeps it at zero
    // or above, so it stays in the frame; for example, left 5 becomes 4 for both 1-byte and 2-byte
    // pixels.
    if (rect.isEmpty()) return;
    // Narrow pixels are compared from an aligned left edge, as a word-wise compare would.
    if (f.bytesPerPixel == 1) rect.left &= ~3;
    else if (f.bytesPerPixel == 2) rect.left &= ~1;
    const int bpp = f.bytesPerPixel;
    for (int top = rect.top; top < rect.bottom; top += kBlockSize) {
        const int bottom = std::min(top + kBlockSize, rect.bottom);
        for (int left = rect.left; left < rect.right; left += kBlockSize) {
            const int right = std::min(left + kBlockSize, rect.right);
            const std::size_t rowBytes = static_cast<std::size_t>(right - left) * bpp;
            // Rows above the first differing row are already equal, so only that row and the ones
            // below it are copied into back.
            for (int y = top; y < bottom; ++y) {
                const std::size_t at = static_cast<std::size_t>(y) * f.bytesPerRow + static_cast<std::size_t>(left) * bpp;
                if (std::memcmp(f.main + at, f.back + at, rowBytes) == 0) continue;
                changed.addRect({left, top, right, bottom});
                for (int yy = y; yy < bottom; ++yy) {
                    const std::size_t a = static_cast<std::size_t>(yy) * f.bytesPerRow + static_cast<std::size_t>(left) * bpp;
                    std::memcpy(f.back + a, f.main + a, rowBytes);
                }
                // One differing row marks the whole block, so the rest of the block is not
                // compared.
                break;
            }
        }
    }
}

void moveRect(std::uint8_t* buf, int bytesPerRow, int bytesPerPixel, const rfb::Rect& dest, rfb::Point offset) {
    if (dest.isEmpty()) return;
    const std::size_t rowBytes = static_cast<std::size_t>(dest.width()) * bytesPerPixel;
    auto row = [&](int y) {
        const std::size_t d = static_cast<std::size_t>(y) * bytesPerRow + static_cast<std::size_t>(dest.left) * bytesPerPixel;
        const std::size_t s = static_cast<std::size_t>(y - offset.y) * bytesPerRow +
                              static_cast<std::size_t>(dest.left - offset.x) * bytesPerPixel;
        std::memmove(buf + d, buf + s, rowBytes);  // same row moved sideways may overlap
    };
    // When moving down, the source rows lie above their destinations, so rows go bottom-up;
    // otherwise they go top-down. Either way, each row is read before it is overwritten.
    if (offset.y > 0)
        for (int y = dest.bottom - 1; y >= dest.top; --y) row(y);
    else
        for (int y = dest.top; y < dest.bottom; ++y) row(y);
}

rfb::Rect unpackReport(std::uintptr_t wParam, std::intptr_t lParam) {
    // Each half is sign-extended from 16 bits: wParam 0xFFFF0010 gives left 16 and top -1.
    const auto lo = [](std::uintptr_t v) { return static_cast<int>(static_cast<std::int16_t>(v & 0xFFFF)); };
    const auto hi = [](std::uintptr_t v) { return static_cast<int>(static_cast<std::int16_t>((v >> 16) & 0xFFFF)); };
    const auto l = static_cast<std::uintptr_t>(lParam);
    return {lo(wParam), hi(wParam), lo(l), hi(l)};
}

}  // namespace capture
