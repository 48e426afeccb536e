// rfb::PixelFormat: the 16-byte pixel layout record of the sharing stream, the two wire
// formats, and the local format derived from a captured screen's bitmap description.
// A plain value.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace rfb {

struct PixelFormat {
    std::uint8_t bitsPerPixel = 0;
    std::uint8_t depth = 0;
    std::uint8_t bigEndian = 0;
    std::uint8_t trueColour = 0;
    std::uint16_t redMax = 0;
    std::uint16_t greenMax = 0;
    std::uint16_t blueMax = 0;
    std::uint8_t redShift = 0;
    std::uint8_t greenShift = 0;
    std::uint8_t blueShift = 0;

    static constexpr std::size_t wireSize = 16;

    int bytesPerPixel() const { return (bitsPerPixel + 7) / 8; }
    // Equal when every field but the padding is equal.
    bool operator==(const PixelFormat&) const = default;

    std::array<std::uint8_t, wireSize> toWire() const;
    static PixelFormat fromWire(std::span<const std::uint8_t, wireSize> bytes);

    // 8 bits: red 3, green 3, blue 2 from the low bits up.
    static PixelFormat wire8();
    // 16 bits: red 6 bits at the bottom, then green 5, then blue 5.
    static PixelFormat wire16();
    // The colour option: 1 selects 16 bits, anything else 8 bits.
    static PixelFormat forColourOption(int option) { return option == 1 ? wire16() : wire8(); }
    static PixelFormat forDepth(int depth) { return depth == 16 ? wire16() : wire8(); }
    // 32 bits, 0xFF0000 / 0xFF00 / 0xFF: what a 24- or 32-bit screen is captured as.
    static PixelFormat rgb888();
};

// What the capture learns about the screen bitmap.
struct ScreenBitmapInfo {
    enum class Compression { plain, bitFields, other };
    int bitsPerPixel = 32;
    Compression compression = Compression::plain;
    std::uint32_t masks[3] = {0, 0, 0};  // red, green, blue; used with bitFields
    bool paletteBased = false;
};

// The local format of a captured screen, from its bitmap description.
PixelFormat localFormatFor(const ScreenBitmapInfo& info);

}  // namespace rfb
