/*
 * Implements the Raw encoding, which every other encoder falls back on. encodeRect hands the rect
 * to encodeRaw. encodeRaw checks that the translation is ready and the rect lies inside the image.
 * It then writes the 12-byte header through writeHeader and translates the pixels straight into
 * space reserved after it. requiredBufferSize and codedRectCount let the caller size and count
 * records before encoding.
 */
#include "client/sharing/vncEncoder.h"

#include "client/sharing/RecordWriter.h"

std::size_t vncEncoder::requiredBufferSize(int w, int h) {
    // Header plus packed pixels, computed in size_t so large rects do not overflow int; e.g. 100 x
    // 10 at 16 bits gives 100*10*16/8 + 12 = 2012 bytes.
    return std::size_t(w) * std::size_t(h) * bitsPerPixel() / 8 + headerSize;
}

// Raw writes exactly one record per rect.
int vncEncoder::codedRectCount(const rfb::Rect&) { return 1; }

bool vncEncoder::setTranslation(const rfb::PixelFormat& local, const rfb::PixelFormat& requested,
                                std::span<const rfb::PaletteEntry> systemPalette) {
    return translator_.select(local, requested, systemPalette);
}

void vncEncoder::translateRect(const rfb::ImageView& source, std::uint8_t* dest, const rfb::Rect& rect) {
    // Starts at the rect's top-left pixel and steps by the source's row stride.
    translator_.translate(source.at(rect.left, rect.top), dest, source.bytesPerRow, rect.width(),
                          rect.height());
}

void vncEncoder::writeHeader(rfb::RecordWriter& out, const rfb::Rect& rect, std::int32_t encoding) const {
    // Positions are made relative to origin_, e.g. left 300 with origin x 200 is written as 100.
    out.be16(static_cast<std::uint16_t>(rect.left - origin_.x));
    out.be16(static_cast<std::uint16_t>(rect.top - origin_.y));
    out.be16(static_cast<std::uint16_t>(rect.width()));
    out.be16(static_cast<std::uint16_t>(rect.height()));
    out.be32(static_cast<std::uint32_t>(encoding));
}

std::size_t vncEncoder::encodeRaw(const rfb::ImageView& source, std::span<std::uint8_t> dest,
                                  const rfb::Rect& rect) {
    // Rejects the rect before anything is written, so a failure leaves dest untouched.
    if (!usable(source, rect)) return 0;
    try {
        rfb::RecordWriter out(dest);
        writeHeader(out, rect, rfbenc::raw);
        const std::size_t n = std::size_t(rect.width()) * rect.height() * bytesPerPixel();
        // The pixels are translated in place into the n bytes reserved after the header.
        translateRect(source, out.reserve(n), rect);
        // Header (12) plus n bytes.
        return out.written();
    } catch (const rdr::Exception&) {
        return 0;
    }
}

std::size_t vncEncoder::encodeRect(const rfb::ImageView& source, std::span<std::uint8_t> dest,
                                   const rfb::Rect& rect) {
    return encodeRaw(source, dest, rect);
}
