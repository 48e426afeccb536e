// VideoPacketHeader: the header in front of the Xvid data of every video packet (the
// payload of a type-246 frame after the participant number), big-endian:
//   0 key-frame flag (2: key frame)   1 flip flag (receiver flips rows when nonzero)
//   2 size code (width / 160 for 160×120, 320×240, 640×480, 1280×1024; else 0)
//   4 sequence number   6 padding   8 sender's millisecond tick   12 length of the Xvid data
//   16, 18 width and height, present only when the size code is 0.
// Building and reading are pure functions; any thread. The reader refuses, rather than
// trusts, every field that would make a receiver read or allocate beyond bounds.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace media {

inline constexpr std::size_t kShortHeaderSize = 16;
inline constexpr std::size_t kLongHeaderSize = 20;
inline constexpr uint8_t kKeyFrameFlag = 2;
// The largest picture a receiver accepts (also the largest size code, 8).
inline constexpr int kMaxPictureWidth = 1280;
inline constexpr int kMaxPictureHeight = 1024;

struct VideoPacketHeader {
    bool keyFrame = false;
    uint8_t flip = 0;
    uint16_t sizeCode = 0;
    uint16_t sequence = 0;
    uint32_t tick = 0;
    uint32_t length = 0;
    int width = 0;   // the picture size, from the code or the explicit fields
    int height = 0;
    std::size_t headerSize() const { return sizeCode ? kShortHeaderSize : kLongHeaderSize; }
};

// 1, 2, 4 or 8 for the four standard sizes; 0 for any other.
uint16_t sizeCodeFor(int width, int height);
// Header (16 or 20 bytes, as the size asks) followed by `data`.
std::vector<uint8_t> buildVideoPacket(bool keyFrame, uint16_t sequence, uint32_t tick, int width, int height,
                                      std::span<const uint8_t> data);

struct VideoPacketView {
    VideoPacketHeader header;
    std::span<const uint8_t> data;  // exactly header.length bytes
};
// None for a packet shorter than its header, a length beyond the packet, a size code other
// than 0, 1, 2, 4 and 8, or an explicit size of 0 or above 1280 × 1024.
std::optional<VideoPacketView> readVideoPacket(std::span<const uint8_t> packet);

}  // namespace media
