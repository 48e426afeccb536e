// EncodeZRLE: the ZRLE encoder (encoding 16): 64 x 64 tiles, each raw, solid, packed
// palette, plain RLE or palette RLE by byte-count estimate, the whole rect deflated as an
// independent zlib stream. One implementation for both families (vncEncodeZRLE,
// WSEncodeZRLE). Owns its memory stream and tile buffer; one thread at a time.
#pragma once

#include <memory>

#include "client/sharing/WSEncoder.h"
#include "client/sharing/rdr/MemOutStream.h"
#include "client/sharing/rdr/ZlibOutStream.h"

template <class Family>
class EncodeZRLE : public Family {
public:
    EncodeZRLE();
    std::size_t requiredBufferSize(int w, int h) override;
    std::size_t encodeRect(const rfb::ImageView& source, std::span<std::uint8_t> dest,
                           const rfb::Rect& rect) override;

private:
    template <typename T>
    void encodeTiles(const rfb::ImageView& source, const rfb::Rect& rect, rdr::OutStream& out);

    rdr::MemOutStream mem_;
    rdr::ZlibOutStream zlib_;  // made with the encoder; every rect uses a fresh one
    alignas(4) std::uint8_t tile_[64 * 64 * 4 + 4];
};

using vncEncodeZRLE = EncodeZRLE<vncEncoder>;
using WSEncodeZRLE = EncodeZRLE<WSEncoder>;

extern template class EncodeZRLE<vncEncoder>;
extern template class EncodeZRLE<WSEncoder>;
