/*
 * Encodes a rect as RRE. Its pixels are translated into a scratch buffer in the wire format and a
 * background is picked from them. collectSubrects then gathers sub-rectangles into subrects_ under
 * a byte limit, and the header, count, background and sub-rectangles are written. Raw is sent
 * instead for other pixel widths, for an empty rect, or when the sub-rectangles exceed the limit.
 */
#include "client/sharing/EncodeRRE.h"

#include "client/sharing/Background.h"
#include "client/sharing/RecordWriter.h"
#include "client/sharing/SubrectSearch.h"

template <class Family>
std::size_t EncodeRRE<Family>::encodeRect(const rfb::ImageView& source, std::span<std::uint8_t> dest,
                                          const rfb::Rect& rect) {
    if (!this->usable(source, rect)) return 0;
    switch (this->bitsPerPixel()) {
        case 8: return encodeTyped<std::uint8_t>(source, dest, rect);
        case 16: return encodeTyped<std::uint16_t>(source, dest, rect);
        case 32: return encodeTyped<std::uint32_t>(source, dest, rect);
        default: return this->encodeRaw(source, dest, rect);
    }
}

template <class Family>
template <typename T>
std::size_t EncodeRRE<Family>::encodeTyped(const rfb::ImageView& source, std::span<std::uint8_t> dest,
                                           const rfb::Rect& rect) {
    const int w = rect.width(), h = rect.height();
    const std::size_t rawBytes = std::size_t(w) * h * sizeof(T);
    if (rawBytes == 0) return this->encodeRaw(source, dest, rect);
    const std::size_t scratchSize = rawBytes + 1;
    if (scratch_.size() < scratchSize) scratch_.resize(scratchSize);
    T* pixels = reinterpret_cast<T*>(scratch_.data());
    this->translateRect(source, scratch_.data(), rect);
    const T bg = rfb::pickBackground(pixels, std::size_t(w) * h);

    // Sub-rectangles are collected first: if they would not beat Raw, Raw is sent instead.
    const std::size_t limit = std::min(scratchSize > 16 ? scratchSize - 16 : 0, rawBytes);
    std::uint32_t count = 0;
    const bool fits = rfb::collectSubrects<T>(pixels, w, h, bg, limit, 2, subrects_, count);
    if (!fits) return this->encodeRaw(source, dest, rect);
    try {
        rfb::RecordWriter out(dest);
        this->writeHeader(out, rect, rfbenc::rre);
        out.be32(count);
        out.pixel(bg);
        out.bytes(subrects_.data(), subrects_.size());
        return out.written();
    } catch (const rdr::Exception&) {
        return 0;
    }
}

template class EncodeRRE<vncEncoder>;
template class EncodeRRE<WSEncoder>;
