// rfb::Translator: translates rectangles of the local (captured) pixel format into the
// effective wire format through lookup tables built once per format change. Owns its
// tables; used by the one thread that owns its encoder.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "client/sharing/rfb/PixelFormat.h"

namespace rfb {

struct PaletteEntry {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
};

class Translator {
public:
    enum class Kind { none, identity, oneTable, threeTable, colourMap };

    // Chooses the routine and builds its table; false when the formats are unsupported.
    // systemPalette is read only for a palette-based local format (up to 256 entries).
    bool select(const PixelFormat& local, const PixelFormat& requested,
                std::span<const PaletteEntry> systemPalette = {});

    // Writes width x height pixels of the effective format, rows packed, reading rows of
    // the local format that start srcBytesPerRow apart.
    void translate(const std::uint8_t* src, std::uint8_t* dst, int srcBytesPerRow, int width,
                   int height) const {
        route_(*this, src, dst, srcBytesPerRow, width, height);
    }

    const PixelFormat& local() const { return local_; }
    const PixelFormat& effective() const { return effective_; }
    Kind kind() const { return kind_; }
    bool ready() const { return kind_ != Kind::none; }

    // The 256 colour-map entries in the effective format (palette-based local displays).
    static std::vector<std::uint32_t> colourMapTable(std::span<const PaletteEntry> systemPalette,
                                                     const PixelFormat& effective,
                                                     const PixelFormat& local);

    using Route = void (*)(const Translator&, const std::uint8_t*, std::uint8_t*, int, int, int);

private:
    template <typename In, typename Out> friend struct Routines;

    PixelFormat local_;
    PixelFormat effective_;
    Kind kind_ = Kind::none;
    Route route_ = nullptr;
    std::vector<std::uint32_t> table_;  // one table, or red, green and blue tables in a row
    const std::uint32_t* red_ = nullptr;
    const std::uint32_t* green_ = nullptr;
    const std::uint32_t* blue_ = nullptr;
};

}  // namespace rfb
