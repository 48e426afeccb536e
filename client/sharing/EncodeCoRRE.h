// EncodeCoRRE: the CoRRE encoder (encoding 4): rects are split into tiles of at most the
// maximum tile size, each sent as RRE with 8-bit positions (or Raw when that is smaller);
// the maximum tile size adapts to how well the last split rects compressed. One
// implementation for both families (vncEncodeCoRRE, WSEncodeCoRRE). Owns its scratch
// buffers and random generator; one thread at a time.
#pragma once

#include <random>
#include <vector>

#include "client/sharing/WSEncoder.h"

template <class Family>
class EncodeCoRRE : public Family {
public:
    EncodeCoRRE();

    std::size_t requiredBufferSize(int w, int h) override;
    int codedRectCount(const rfb::Rect& rect) override;
    std::size_t encodeRect(const rfb::ImageView& source, std::span<std::uint8_t> dest,
                           const rfb::Rect& rect) override;
    // Each side is taken modulo 256; a side of 0 becomes 1 so that splitting ends.
    virtual void setMaxTileSize(int w, int h);
    virtual std::size_t encodeSplit(const rfb::ImageView& source, std::span<std::uint8_t> dest,
                                    const rfb::Rect& rect);
    virtual std::size_t encodeSmall(const rfb::ImageView& source, std::span<std::uint8_t> dest,
                                    const rfb::Rect& rect);

    int maxWidth() const { return maxWidth_; }
    int maxHeight() const { return maxHeight_; }
    int threshold() const { return threshold_; }
    // Tests make the adaptation repeatable.
    void seedRandom(unsigned seed) { random_.seed(seed); }

private:
    int tileCount(const rfb::Rect& rect) const;
    template <typename T>
    std::size_t encodeSmallTyped(const rfb::ImageView& source, std::span<std::uint8_t> dest,
                                 const rfb::Rect& rect);

    int maxWidth_ = 24;
    int maxHeight_ = 24;
    int threshold_ = 50;
    int adjustment_ = 1;
    bool statsReady_ = false;
    std::uint64_t encodedBytes_ = 0, rawBytes_ = 0;
    std::uint64_t prevEncodedBytes_ = 0, prevRawBytes_ = 0;
    std::minstd_rand random_;
    std::vector<std::uint8_t> scratch_;
    std::vector<std::uint8_t> subrects_;
};

using vncEncodeCoRRE = EncodeCoRRE<vncEncoder>;
using WSEncodeCoRRE = EncodeCoRRE<WSEncoder>;

extern template class EncodeCoRRE<vncEncoder>;
extern template class EncodeCoRRE<WSEncoder>;
