// EncodeZRLE: the ZRLE encoder (encoding 16): 64 x 64 tiles, each solid, packed palette,
// plain RLE, palette RLE or raw, whichever the size estimate finds smallest; palettes in a
// canonical order (by how often each colour occurs in the rect) so that the same glyph gives
// the same index bytes in every tile and deflate finds the repeats; the whole rect deflated
// as an independent zlib stream. One implementation for both families (vncEncodeZRLE,
// WSEncodeZRLE). encodeRect may run on several threads at once (each call takes its own
// workspace); setCompression only while no encodeRect runs.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "client/sharing/WSEncoder.h"

namespace rfb::zrle {
struct Workspace;
}

template <class Family>
class EncodeZRLE : public Family {
public:
    EncodeZRLE();
    ~EncodeZRLE() override;
    std::size_t requiredBufferSize(int w, int h) override;
    std::size_t encodeRect(const rfb::ImageView& source, std::span<std::uint8_t> dest,
                           const rfb::Rect& rect) override;
    // The tiles are coded in bands of tile rows side by side (colours ranked over the whole
    // rect, so the tile bytes are those of encodeRect) and deflated in parts side by side
    // into one zlib stream (each part primed with the 32 KB before it, ended on a byte
    // boundary), so the record is one stream as usual.
    std::size_t encodeRectSpread(const rfb::ImageView& source, std::span<std::uint8_t> dest, const rfb::Rect& rect,
                                 int parts, const vncEncoder::Runner& run) override;
    bool reentrant() const override { return true; }
    // zlib level (1..9) and strategy (0 default, 1 filtered, 3 run-length).
    void setCompression(int level, int strategy) override {
        level_ = level;
        strategy_ = strategy;
    }

private:
    std::unique_ptr<rfb::zrle::Workspace> takeWorkspace();
    void giveBack(std::unique_ptr<rfb::zrle::Workspace> w);

    int level_;
    int strategy_;
    std::mutex spareMutex_;
    std::vector<std::unique_ptr<rfb::zrle::Workspace>> spare_;
};

using vncEncodeZRLE = EncodeZRLE<vncEncoder>;
using WSEncodeZRLE = EncodeZRLE<WSEncoder>;

extern template class EncodeZRLE<vncEncoder>;
extern template class EncodeZRLE<WSEncoder>;
