// EncodeRRE: the RRE encoder (encoding 2): a background colour and 16-bit solid
// sub-rectangles, falling back to Raw when that is no smaller. One implementation serves
// both families (vncEncodeRRE: screen positions; WSEncodeRRE: window-relative). Owns its
// scratch buffer; one thread at a time.
#pragma once

#include <vector>

#include "client/sharing/WSEncoder.h"

template <class Family>
class EncodeRRE : public Family {
public:
    std::size_t encodeRect(const rfb::ImageView& source, std::span<std::uint8_t> dest,
                           const rfb::Rect& rect) override;

private:
    template <typename T>
    std::size_t encodeTyped(const rfb::ImageView& source, std::span<std::uint8_t> dest,
                            const rfb::Rect& rect);
    std::vector<std::uint8_t> scratch_;
    std::vector<std::uint8_t> subrects_;
};

using vncEncodeRRE = EncodeRRE<vncEncoder>;
using WSEncodeRRE = EncodeRRE<WSEncoder>;

extern template class EncodeRRE<vncEncoder>;
extern template class EncodeRRE<WSEncoder>;
