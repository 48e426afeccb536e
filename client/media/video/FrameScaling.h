// FrameScaling: turns a camera frame (top-down RGB24) into the picture the encoder takes,
// the layout a Windows capture graph delivers: BGR, bottom row first, dstW × 3 bytes per row,
// scaled by nearest neighbour (target row y, column x take source row ⌊y·srcH/dstH⌋ and
// column ⌊x·srcW/dstW⌋). Peers rely on that orientation of the coded picture. Pure; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace media {

// `src` holds srcH rows `pitch` bytes apart, of which the first srcW pixels are used;
// `out` has room for dstW × dstH × 3 bytes. False (and nothing written) when the sizes do not fit.
bool scaleToPicture(std::span<const uint8_t> src, int srcW, int srcH, std::size_t pitch, int dstW, int dstH,
                    std::span<uint8_t> out);

}  // namespace media
