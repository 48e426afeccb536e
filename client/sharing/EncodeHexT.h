// EncodeHexT: the Hextile encoder (encoding 5): 16 x 16 tiles, each solid, two-coloured
// with foreground sub-rectangles, many-coloured with coloured sub-rectangles, or Raw when
// that is smaller. One implementation for both families (vncEncodeHexT, WSEncodeHexT).
// Owns its tile buffer; one thread at a time.
#pragma once

#include "client/sharing/WSEncoder.h"

template <class Family>
class EncodeHexT : public Family {
public:
    std::size_t requiredBufferSize(int w, int h) override;
    std::size_t encodeRect(const rfb::ImageView& source, std::span<std::uint8_t> dest,
                           const rfb::Rect& rect) override;
    virtual std::size_t encodeTiles8(const rfb::ImageView& source, std::span<std::uint8_t> dest,
                                     const rfb::Rect& rect);
    virtual std::size_t encodeTiles16(const rfb::ImageView& source, std::span<std::uint8_t> dest,
                                      const rfb::Rect& rect);
    virtual std::size_t encodeTiles32(const rfb::ImageView& source, std::span<std::uint8_t> dest,
                                      const rfb::Rect& rect);

private:
    template <typename T>
    std::size_t encodeTiles(const rfb::ImageView& source, std::span<std::uint8_t> dest,
                            const rfb::Rect& rect);
    alignas(4) std::uint8_t tile_[16 * 16 * 4];
    std::uint8_t subrects_[16 * 16 * 4];
};

using vncEncodeHexT = EncodeHexT<vncEncoder>;
using WSEncodeHexT = EncodeHexT<WSEncoder>;

extern template class EncodeHexT<vncEncoder>;
extern template class EncodeHexT<WSEncoder>;

// Hextile subencoding bits.
namespace hextile {
constexpr std::uint8_t raw = 1;
constexpr std::uint8_t backgroundSpecified = 2;
constexpr std::uint8_t foregroundSpecified = 4;
constexpr std::uint8_t anySubrects = 8;
constexpr std::uint8_t subrectsColoured = 16;
}  // namespace hextile
