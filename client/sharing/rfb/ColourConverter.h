// rfb::ColourConverter: the viewer's conversion of wire pixels to 8-bit red, green and blue,
// with tables for 8- and 16-bit formats. Immutable after construction; any thread may read.
#pragma once

#include <cstdint>
#include <vector>

#include "client/sharing/rfb/PixelFormat.h"

namespace rfb {

class ColourConverter {
public:
    ColourConverter() = default;
    explicit ColourConverter(const PixelFormat& pf);

    // 0x00RRGGBB: each component ((p >> shift) & max) * 255 / max, truncating. A component
    // whose max is 0 or whose shift does not fit the pixel reads as 0.
    std::uint32_t rgb(std::uint32_t pixel) const {
        if (pixel < table_.size()) return table_[pixel];
        return compute(pixel);
    }

private:
    std::uint32_t compute(std::uint32_t pixel) const;
    PixelFormat pf_;
    std::vector<std::uint32_t> table_;
};

}  // namespace rfb
