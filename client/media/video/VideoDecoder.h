// VideoDecoder: one Xvid decoder for pictures of a fixed size, decoding a packet's data into
// a bottom-up BGR picture (width × 3 bytes per row). The decoder is created with fixed
// dimensions, and data whose stream header announces another size (or cannot be read) is
// dropped before the decoder sees it, because the decoder would resize itself and write a
// picture of that size; a guard after the picture checks after every call. Owned by
// one tile on the video display thread.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace media {

class VideoDecoder {
public:
    VideoDecoder() = default;
    ~VideoDecoder();
    VideoDecoder(const VideoDecoder&) = delete;
    VideoDecoder& operator=(const VideoDecoder&) = delete;

    // Creates the decoder for width × height (at most 1280 × 1024); false on failure, after
    // which decode yields nothing.
    bool create(int width, int height);
    void destroy();
    bool ready() const { return handle_ != nullptr; }
    int width() const { return width_; }
    int height() const { return height_; }

    // Feeds the data until a picture comes out or the decoder consumes nothing; true when
    // picture() holds a new picture.
    bool decode(std::span<const uint8_t> data);
    std::span<const uint8_t> picture() const { return std::span(output_).first(pictureBytes()); }
    std::span<uint8_t> picture() { return std::span(output_).first(pictureBytes()); }
    // False if anything was ever written past the picture.
    bool guardIntact() const;

private:
    static constexpr std::size_t kGuardBytes = 64;
    static constexpr uint8_t kGuardValue = 0xA5;
    std::size_t pictureBytes() const { return output_.size() < kGuardBytes ? 0 : output_.size() - kGuardBytes; }

    void* handle_ = nullptr;
    int width_ = 0;
    int height_ = 0;
    std::vector<uint8_t> output_;
};

}  // namespace media
