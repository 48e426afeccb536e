/*
 * Encodes rectangles as CoRRE records. encodeRect sends a rect that fits the maximum tile size
 * straight to encodeSmall; otherwise encodeSplit cuts it into tiles and encodes each one.
 * encodeSmall translates the pixels into scratch_, picks a background, collects subrects and
 * writes them, or falls back to Raw. Split rects add to byte counters that the next codedRectCount
 * call uses to nudge the tile size; encodeRect never changes the sizes, so the count
 * codedRectCount returns uses the tile sizes encodeSplit will cut with.
 */
#include "client/sharing/EncodeCoRRE.h"

#include <algorithm>
#include <chrono>

#include "client/sharing/Background.h"
#include "client/sharing/RecordWriter.h"
#include "client/sharing/SubrectSearch.h"

template <class Family>
EncodeCoRRE<Family>::EncodeCoRRE()
    : random_(static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count())) {}

template <class Family>
void EncodeCoRRE<Family>::setMaxTileSize(int w, int h) {
    // Example: 300 gives 44, and 256 gives 0, which becomes 1.
    maxWidth_ = std::max(1, w % 256);
    maxHeight_ = std::max(1, h % 256);
}

template <class Family>
int EncodeCoRRE<Family>::tileCount(const rfb::Rect& rect) const {
    // An empty rect still counts as one record. Otherwise this is ceiling division: 50 x 30 with
    // 24 x 24 tiles gives 3 across and 2 down, 6 tiles.
    if (rect.isEmpty()) return 1;
    const int across = (rect.width() + maxWidth_ - 1) / maxWidth_;
    const int down = (rect.height() + maxHeight_ - 1) / maxHeight_;
    return across * down;
}

template <class Family>
int EncodeCoRRE<Family>::codedRectCount(const rfb::Rect& rect) {
    if (statsReady_) {
        // Keep moving the tile size the same way while compression does not get worse.
        if (rawBytes_ * prevEncodedBytes_ >= prevRawBytes_ * encodedBytes_) {
            threshold_ = std::clamp(threshold_ + adjustment_, 5, 95);
            maxWidth_ = std::clamp(maxWidth_ + adjustment_, 8, 255);
            maxHeight_ = std::clamp(maxHeight_ + adjustment_, 8, 255);
        }
        // Next direction: +1 when the draw falls below threshold_ out of 99, else -1. threshold_
        // moves with every step, so repeated growth makes further growth likelier.
        adjustment_ = static_cast<int>(random_() % 99) < threshold_ ? 1 : -1;
        prevEncodedBytes_ = encodedBytes_;
        prevRawBytes_ = rawBytes_;
        // Counters restart so the next comparison covers only rects split after this call.
        encodedBytes_ = rawBytes_ = 0;
        statsReady_ = false;
    }
    return tileCount(rect);
}

template <class Family>
std::size_t EncodeCoRRE<Family>::requiredBufferSize(int w, int h) {
    // Worst case: every tile is sent Raw, each with its own header.
    return std::size_t(w) * std::size_t(h) * this->bitsPerPixel() / 8 +
           vncEncoder::headerSize * std::size_t(tileCount(rfb::Rect{0, 0, w, h}));
}

template <class Family>
std::size_t EncodeCoRRE<Family>::encodeRect(const rfb::ImageView& source, std::span<std::uint8_t> dest,
                                            const rfb::Rect& rect) {
    if (!this->usable(source, rect)) return 0;
    // Rects within one tile skip the statistics, so only split rects drive adaptation.
    if (rect.width() <= maxWidth_ && rect.height() <= maxHeight_) return encodeSmall(source, dest, rect);
    const std::size_t n = encodeSplit(source, dest, rect);
    if (n == 0) return 0;
    encodedBytes_ += n;
    // The size the rect would take as a single Raw record, the base the compression is measured
    // against.
    rawBytes_ += std::uint64_t(rect.width()) * rect.height() * this->bitsPerPixel() / 8 + vncEncoder::headerSize;
    statsReady_ = true;
    return n;
}

template <class Family>
std::size_t EncodeCoRRE<Family>::encodeSplit(const rfb::ImageView& source, std::span<std::uint8_t> dest,
                                             const rfb::Rect& rect) {
    // Bands of the maximum height from the top, each cut into tiles from the left: the
    // order of splitting off the top part, then the left part, recursively.
    std::size_t total = 0;
    for (int y = rect.top; y < rect.bottom; y += maxHeight_) {
        for (int x = rect.left; x < rect.right; x += maxWidth_) {
            const rfb::Rect tile{x, y, std::min(x + maxWidth_, rect.right), std::min(y + maxHeight_, rect.bottom)};
            // Each tile is written after the previous ones; a 0 from any tile fails the whole
            // rect.
            const std::size_t n = encodeSmall(source, dest.subspan(total), tile);
            if (n == 0) return 0;
            total += n;
        }
    }
    return total;
}

template <class Family>
std::size_t EncodeCoRRE<Family>::encodeSmall(const rfb::ImageView& source, std::span<std::uint8_t> dest,
                                             const rfb::Rect& rect) {
    switch (this->bitsPerPixel()) {
        case 8: return encodeSmallTyped<std::uint8_t>(source, dest, rect);
        case 16: return encodeSmallTyped<std::uint16_t>(source, dest, rect);
        case 32: return encodeSmallTyped<std::uint32_t>(source, dest, rect);
        default: return this->encodeRaw(source, dest, rect);
    }
}

template <class Family>
template <typename T>
std::size_t EncodeCoRRE<Family>::encodeSmallTyped(const rfb::ImageView& source, std::span<std::uint8_t> dest,
                                                  const rfb::Rect& rect) {
    const int w = rect.width(), h = rect.height();
    const std::size_t rawBytes = std::size_t(w) * h * sizeof(T);
    if (rawBytes == 0) return this->encodeRaw(source, dest, rect);
    const std::size_t scratchSize = rawBytes + 1;
    if (scratch_.size() < scratchSize) scratch_.resize(scratchSize);
    T* pixels = reinterpret_cast<T*>(scratch_.data());
    this->translateRect(source, scratch_.data(), rect);
    const T bg = rfb::pickBackground(pixels, std::size_t(w) * h);
    // The subrect budget is 15 bytes under the raw size, or 0 for tiny rects. Example: 4x4 at 16
    // bits gives raw 32, scratch 33 and limit 17.
    const std::size_t limit = std::min(scratchSize > 16 ? scratchSize - 16 : 0, rawBytes);
    std::uint32_t count = 0;
    const bool fits = rfb::collectSubrects<T>(pixels, w, h, bg, limit, 1, subrects_, count);
    if (!fits) return this->encodeRaw(source, dest, rect);
    try {
        rfb::RecordWriter out(dest);
        this->writeHeader(out, rect, rfbenc::corre);
        out.be32(count);
        out.pixel(bg);
        out.bytes(subrects_.data(), subrects_.size());
        return out.written();
    } catch (const rdr::Exception&) {
        return 0;
    }
}

template class EncodeCoRRE<vncEncoder>;
template class EncodeCoRRE<WSEncoder>;
