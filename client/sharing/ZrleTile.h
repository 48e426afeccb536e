// rfb::zrle: pieces of the ZRLE tile format shared by the encoder and the decoder: the
// compact pixel (CPIXEL) width rule and the bits per packed palette index.
#pragma once

#include "client/sharing/rfb/PixelFormat.h"

namespace rfb::zrle {

enum class CPixel { full, low3, high3 };

// 32-bit true-colour pixels whose components all fit in three of the four bytes travel as
// those three bytes.
inline CPixel cpixelKind(const PixelFormat& pf) {
    if (pf.bitsPerPixel != 32 || !pf.trueColour) return CPixel::full;
    auto bits = [](std::uint32_t max, unsigned shift) -> std::uint64_t {
        return shift >= 32 ? ~0ull : std::uint64_t(max) << shift;
    };
    const bool fitsLow = bits(pf.redMax, pf.redShift) < (1u << 24) &&
                         bits(pf.greenMax, pf.greenShift) < (1u << 24) &&
                         bits(pf.blueMax, pf.blueShift) < (1u << 24);
    const bool fitsHigh = pf.redShift > 7 && pf.greenShift > 7 && pf.blueShift > 7;
    if ((fitsLow && !pf.bigEndian) || (fitsHigh && pf.bigEndian)) return CPixel::low3;
    if ((fitsHigh && !pf.bigEndian) || (fitsLow && pf.bigEndian)) return CPixel::high3;
    return CPixel::full;
}

inline int cpixelSize(const PixelFormat& pf) {
    return cpixelKind(pf) == CPixel::full ? pf.bitsPerPixel / 8 : 3;
}

inline int packedBits(int paletteSize) {
    return paletteSize <= 2 ? 1 : paletteSize <= 4 ? 2 : 4;
}

constexpr int tileSize = 64;
constexpr int maxPalette = 127;

}  // namespace rfb::zrle
