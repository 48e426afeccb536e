/*
 * Converts PixelFormat to and from its 16-byte wire record and derives a capture's local format
 * from the screen's bitmap description. The record holds bits per pixel, depth, the big-endian and
 * true-colour flags, the three maxima as big-endian 16-bit values, the three shifts and three
 * padding bytes. The preset formats are built by aggregate initialisation in field order.
 */
#include "client/sharing/rfb/PixelFormat.h"

#include <bit>

namespace rfb {

std::array<std::uint8_t, PixelFormat::wireSize> PixelFormat::toWire() const {
    // Bytes 13 to 15 are padding and are written as zero.
    return {bitsPerPixel,
            depth,
            bigEndian,
            trueColour,
            std::uint8_t(redMax >> 8),
            std::uint8_t(redMax),
            std::uint8_t(greenMax >> 8),
            std::uint8_t(greenMax),
            std::uint8_t(blueMax >> 8),
            std::uint8_t(blueMax),
            redShift,
            greenShift,
            blueShift,
            0,
            0,
            0};
}

// Padding is ignored and the flag bytes are copied raw, so a flag of 2 stays 2 and compares
// unequal under == to the same format with flag 1.
PixelFormat PixelFormat::fromWire(std::span<const std::uint8_t, wireSize> b) {
    PixelFormat pf;
    pf.bitsPerPixel = b[0];
    pf.depth = b[1];
    pf.bigEndian = b[2];
    pf.trueColour = b[3];
    pf.redMax = std::uint16_t(b[4] << 8 | b[5]);
    pf.greenMax = std::uint16_t(b[6] << 8 | b[7]);
    pf.blueMax = std::uint16_t(b[8] << 8 | b[9]);
    pf.redShift = b[10];
    pf.greenShift = b[11];
    pf.blueShift = b[12];
    return pf;
}

// Field order: bpp, depth, bigEndian, trueColour, red, green and blue max, then red, green and
// blue shift.
PixelFormat PixelFormat::wire8() { return {8, 8, 0, 1, 7, 7, 3, 0, 3, 6}; }
PixelFormat PixelFormat::wire16() { return {16, 16, 0, 1, 63, 31, 31, 0, 6, 11}; }
PixelFormat PixelFormat::rgb888() { return {32, 32, 0, 1, 255, 255, 255, 16, 8, 0}; }

PixelFormat localFormatFor(const ScreenBitmapInfo& info) {
    PixelFormat pf;
    int bpp = info.bitsPerPixel;
    // 1- and 4-bit screens are described as 8-bit and 24-bit as 32-bit; depth then simply copies
    // the resulting bpp.
    if (bpp == 1 || bpp == 4) bpp = 8;
    if (bpp == 24) bpp = 32;
    pf.bitsPerPixel = static_cast<std::uint8_t>(bpp);
    pf.depth = pf.bitsPerPixel;
    pf.bigEndian = 0;
    // Promoted 1- and 4-bit screens count as palette formats here as well.
    const bool palette = info.paletteBased || bpp == 8;
    pf.trueColour = palette ? 0 : 1;
    std::uint32_t masks[3] = {0, 0, 0};
    // Other compressions, and plain 8-bit, leave the masks at zero, which gives max 0 and shift 0
    // for every component.
    if (info.compression == ScreenBitmapInfo::Compression::bitFields) {
        masks[0] = info.masks[0];
        masks[1] = info.masks[1];
        masks[2] = info.masks[2];
    } else if (info.compression == ScreenBitmapInfo::Compression::plain) {
        if (bpp == 16) {
            masks[0] = 0x7C00;
            masks[1] = 0x03E0;
            masks[2] = 0x001F;
        } else if (bpp == 32) {
            masks[0] = 0xFF0000;
            masks[1] = 0xFF00;
            masks[2] = 0xFF;
        }
    }
    std::uint16_t* maxes[3] = {&pf.redMax, &pf.greenMax, &pf.blueMax};
    std::uint8_t* shifts[3] = {&pf.redShift, &pf.greenShift, &pf.blueShift};
    for (int i = 0; i < 3; ++i) {
        // The zero check is needed because countr_zero(0) is 32 and shifting by 32 is undefined.
        // E.g. mask 0x7C00 gives shift 10 and max 0x7C00 >> 10 = 31.
        const int shift = masks[i] ? std::countr_zero(masks[i]) : 0;
        *shifts[i] = static_cast<std::uint8_t>(shift);
        *maxes[i] = static_cast<std::uint16_t>(masks[i] >> shift);
    }
    return pf;
}

}  // namespace rfb
