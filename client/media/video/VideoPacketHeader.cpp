/*
 * Writes and parses the big-endian video packet header. buildVideoPacket picks the 16- or 20-byte
 * form through sizeCodeFor and appends the Xvid data. readVideoPacket does the reverse and returns
 * a view that borrows the packet's bytes, so the view's data span is valid only while that packet
 * lives.
 */
#include "client/media/video/VideoPacketHeader.h"

namespace media {

namespace {

// Most significant byte first; put16 keeps only the low 16 bits of v.
void put16(uint8_t* p, uint32_t v) { p[0] = uint8_t(v >> 8), p[1] = uint8_t(v); }
void put32(uint8_t* p, uint32_t v) { p[0] = uint8_t(v >> 24), p[1] = uint8_t(v >> 16), p[2] = uint8_t(v >> 8), p[3] = uint8_t(v); }
uint16_t get16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
uint32_t get32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

}  // namespace

uint16_t sizeCodeFor(int width, int height) {
    // Only exact matches get a code: 320 × 200 gets 0 and so the long header with an explicit
    // size.
    if (width == 160 && height == 120) return 1;
    if (width == 320 && height == 240) return 2;
    if (width == 640 && height == 480) return 4;
    if (width == 1280 && height == 1024) return 8;
    return 0;
}

std::vector<uint8_t> buildVideoPacket(bool keyFrame, uint16_t sequence, uint32_t tick, int width, int height,
                                      std::span<const uint8_t> data) {
    const uint16_t code = sizeCodeFor(width, height);
    const std::size_t headerSize = code ? kShortHeaderSize : kLongHeaderSize;
    std::vector<uint8_t> packet(headerSize + data.size());
    uint8_t* p = packet.data();
    // Key frames carry 2 and other frames 0. The flip byte is always written as 0.
    p[0] = keyFrame ? kKeyFrameFlag : 0;
    p[1] = 0;
    put16(p + 2, code);
    put16(p + 4, sequence);
    put16(p + 6, 0);
    put32(p + 8, tick);
    put32(p + 12, static_cast<uint32_t>(data.size()));
    if (!code) {
        put16(p + 16, static_cast<uint32_t>(width));
        put16(p + 18, static_cast<uint32_t>(height));
    }
    if (!data.empty()) std::copy(data.begin(), data.end(), packet.begin() + static_cast<std::ptrdiff_t>(headerSize));
    return packet;
}

std::optional<VideoPacketView> readVideoPacket(std::span<const uint8_t> packet) {
    if (packet.size() < kShortHeaderSize) return std::nullopt;
    const uint8_t* p = packet.data();
    VideoPacketView v;
    VideoPacketHeader& h = v.header;
    // Any nonzero first byte counts as a key frame, not only 2.
    h.keyFrame = p[0] != 0;
    h.flip = p[1];
    h.sizeCode = get16(p + 2);
    h.sequence = get16(p + 4);
    h.tick = get32(p + 8);
    h.length = get32(p + 12);
    switch (h.sizeCode) {
    // Code 1 gives 160 × 120, 2 gives 320 × 240 and 4 gives 640 × 480. 1280 × 1024 is not 8 × 160
    // by 8 × 120, so code 8 is spelled out.
    case 1: case 2: case 4: h.width = h.sizeCode * 160, h.height = h.sizeCode * 120; break;
    case 8: h.width = 1280, h.height = 1024; break;
    case 0:
        // Only here is the long form known to be needed, so only here are 20 bytes required.
        if (packet.size() < kLongHeaderSize) return std::nullopt;
        h.width = get16(p + 16);
        h.height = get16(p + 18);
        if (h.width == 0 || h.height == 0 || h.width > kMaxPictureWidth || h.height > kMaxPictureHeight)
            return std::nullopt;
        break;
    default: return std::nullopt;
    }
    const std::size_t start = h.headerSize();
    // The subtraction cannot wrap, because the size checks above guarantee packet.size() ≥ start.
    // Bytes after the declared length are ignored.
    if (h.length > packet.size() - start) return std::nullopt;
    v.data = packet.subspan(start, h.length);
    return v;
}

}  // namespace media
