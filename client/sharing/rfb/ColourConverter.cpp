/*
 * Turns wire pixels into 0x00RRGGBB, precomputing every value of an 8- or 16-bit format into a
 * table that rgb() indexes; wider pixels are computed on each call.
 */
#include "client/sharing/rfb/ColourConverter.h"

namespace rfb {

namespace {

std::uint32_t component(std::uint32_t p, unsigned shift, std::uint32_t max) {
    if (max == 0 || shift >= 32) return 0;
    // E.g. max 31, field 16: 16 * 255 / 31 = 131.
    return ((p >> shift) & max) * 255 / max & 0xFF;
}

}  // namespace

ColourConverter::ColourConverter(const PixelFormat& pf) : pf_(pf) {
    if (pf.bitsPerPixel == 8 || pf.bitsPerPixel == 16) {
        table_.resize(std::size_t(1) << pf.bitsPerPixel);
        for (std::uint32_t i = 0; i < table_.size(); ++i) table_[i] = compute(i);
    }
}

std::uint32_t ColourConverter::compute(std::uint32_t p) const {
    return component(p, pf_.redShift, pf_.redMax) << 16 |
           component(p, pf_.greenShift, pf_.greenMax) << 8 |
           component(p, pf_.blueShift, pf_.blueMax);
}

}  // namespace rfb
