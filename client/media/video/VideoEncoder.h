// VideoEncoder: one Xvid (MPEG-4 Part 2, Advanced Simple profile) encoder with the settings
// peers expect: key frame at most every 30 frames, no B-frames, the stream stamped at 10
// frames per second, a fixed quantiser per frame, four output buffers used in rotation.
// Owned and called by the video capture thread; setQuantiser and setFrameRate from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace media {

class VideoEncoder {
public:
    static constexpr std::size_t kOutputBufferSize = 1000000;
    static constexpr int kOutputBuffers = 4;

    VideoEncoder();
    ~VideoEncoder();
    VideoEncoder(const VideoEncoder&) = delete;
    VideoEncoder& operator=(const VideoEncoder&) = delete;

    // False when an output buffer could not be allocated (the encoder then yields nothing).
    bool buffersAllocated() const { return !buffers_.empty(); }
    // Creates the Xvid instance for pictures of width × height; false on failure, after
    // which the encoder still counts as created and every frame yields nothing.
    bool create(int width, int height);
    void destroy();
    bool created() const { return created_; }
    int width() const { return width_; }
    int height() const { return height_; }

    void setQuantiser(int quantiser) { quantiser_ = quantiser; }
    int quantiser() const { return quantiser_; }
    void setFrameRate(float rate) { frameRate_ = rate; }  // kept; the stream says 10 per second

    struct Output {
        std::span<const uint8_t> data;  // valid until four more frames are encoded
        bool keyFrame = false;
    };
    // Codes one picture (bottom-up BGR, width × 3 bytes per row, width × height × 3 bytes);
    // none when not created, busy, the picture is short, or Xvid produced nothing. With
    // `keyFrameQuantiser` the picture is coded as a key frame with that quantiser instead.
    std::optional<Output> encode(std::span<const uint8_t> picture, std::optional<int> keyFrameQuantiser = std::nullopt);

private:
    void* handle_ = nullptr;
    bool created_ = false;
    std::atomic<bool> busy_{false};
    std::atomic<int> quantiser_{5};
    std::atomic<float> frameRate_{15};
    int width_ = 0;
    int height_ = 0;
    std::vector<std::vector<uint8_t>> buffers_;
    int next_ = 0;
};

}  // namespace media
