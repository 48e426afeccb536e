/*
 * Checks every size first, then fills the picture by nearest neighbour, writing target rows in
 * reverse order and swapping the first and third byte of each pixel.
 */
#include "client/media/video/FrameScaling.h"

#include <vector>

namespace media {

bool scaleToPicture(std::span<const uint8_t> src, int srcW, int srcH, std::size_t pitch, int dstW, int dstH,
                    std::span<uint8_t> out) {
    if (srcW <= 0 || srcH <= 0 || dstW <= 0 || dstH <= 0 || pitch < static_cast<std::size_t>(srcW) * 3) return false;
    // The last source row needs only srcW × 3 bytes, not a whole pitch.
    if (src.size() < pitch * (static_cast<std::size_t>(srcH) - 1) + static_cast<std::size_t>(srcW) * 3) return false;
    if (out.size() < static_cast<std::size_t>(dstW) * dstH * 3) return false;
    std::vector<int> column(static_cast<std::size_t>(dstW));
    // Byte offset of each sampled source column, e.g. srcW 320, dstW 160: x = 5 gives 10 × 3 = 30.
    for (int x = 0; x < dstW; ++x) column[x] = static_cast<int>(static_cast<int64_t>(x) * srcW / dstW) * 3;
    for (int y = 0; y < dstH; ++y) {
        const uint8_t* row = src.data() + pitch * static_cast<std::size_t>(static_cast<int64_t>(y) * srcH / dstH);
        uint8_t* o = out.data() + static_cast<std::size_t>(dstH - 1 - y) * dstW * 3;
        for (int x = 0; x < dstW; ++x, o += 3) {
            const uint8_t* p = row + column[x];
            o[0] = p[2], o[1] = p[1], o[2] = p[0];
        }
    }
    return true;
}

}  // namespace media
