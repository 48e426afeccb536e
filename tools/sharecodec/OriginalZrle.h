// OriginalZrle: the ZRLE encoder as it stood before ranked palettes and per-tile estimates
// of deflate's output (palettes in first-seen order, each tile translated on its own), kept
// in the benchmark tool only so that the product's encoder can be timed against it in the
// same process on the same pixels. One thread at a time.
#pragma once

#include <cstdint>
#include <vector>

#include "client/sharing/ImageView.h"
#include "client/sharing/rdr/MemOutStream.h"
#include "client/sharing/rfb/Translator.h"

class OriginalZrle {
public:
    // false when the formats cannot be translated.
    bool select(const rfb::PixelFormat& local, const rfb::PixelFormat& wire);
    // Appends a FramebufferUpdate with one ZRLE record covering the whole source.
    void encodeScreen(const rfb::ImageView& source, std::vector<std::uint8_t>& out);

private:
    rfb::Translator translator_;
    rdr::MemOutStream mem_{1 << 16};
    alignas(4) std::uint8_t tile_[64 * 64 * 4 + 4];
};
