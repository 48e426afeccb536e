// VideoDecoder: one Xvid decoder for pictures of a fixed size, decoding a packet's data into
// a bottom-up BGR picture (width × 3 bytes per row). The decoder is created with fixed
// dimensions, and data whose stream header announces another size (or cannot be read) is
// dropped before the decoder sees it. Xvid still writes its output by its own idea of the
// picture's size, which hostile data can change without any header we could check, so it
// writes into a private mapping large enough for any size its stream syntax allows; a guard
// after our picture tells when it wrote more, and the decoder then starts afresh instead of
// trusting anything it made. Owned by one tile on the video display thread.
#pragma once

#include <cstdint>
#include <cstddef>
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
    std::span<const uint8_t> picture() const { return {output_, pictureBytes()}; }
    std::span<uint8_t> picture() { return {output_, pictureBytes()}; }
    // False if anything was written past the picture since the last decode started afresh.
    bool guardIntact() const;

private:
    static constexpr std::size_t kGuardBytes = 64;
    static constexpr uint8_t kGuardValue = 0xA5;
    // Xvid reads a few words past the length it is given (its bit reader runs ahead, and a
    // start-code search looks beyond): the data is decoded from a copy followed by zeros,
    // which never form a start code, so nothing after the packet's data is read or obeyed.
    static constexpr std::size_t kInputPadding = 64;
    // The largest picture dimension Xvid's stream header can express (13 bits), rounded
    // up to whole macroblocks, with room to spare.
    static constexpr std::size_t kXvidMaxDimension = 8192 + 32;
    std::size_t pictureBytes() const { return output_ ? std::size_t(width_) * height_ * 3 : 0; }
    bool openXvid();
    bool mapOutput();
    void unmapOutput();
    void resetGuard();

    void* handle_ = nullptr;
    int width_ = 0;
    int height_ = 0;
    uint8_t* output_ = nullptr;  // private anonymous mapping; only touched pages take memory
    std::size_t outputBytes_ = 0;
    std::vector<uint8_t> input_;
};

}  // namespace media
