// TunnelFrame: the unit that travels on both links of the tunnel, one type byte, a 32-bit
// big-endian payload length, the payload. Encoding and decoding are pure functions over
// bytes; FrameDecoder adds the buffer that keeps an incomplete rest between reads.
#pragma once

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <span>

#include "wire/Bytes.h"
#include "wire/FrameTypes.h"

namespace wire {

// A decoded frame whose payload still lies in the caller's buffer.
struct FrameView {
    uint8_t type = 0;
    std::span<const uint8_t> payload;
};

// Header and payload as one contiguous block, to be written with one send.
Bytes encodeFrame(uint8_t type, std::span<const uint8_t> payload);
void appendFrame(Bytes& out, uint8_t type, std::span<const uint8_t> payload);
// A binary frame: the participant number (big-endian) and then the data.
Bytes encodeBinaryFrame(uint8_t type, uint16_t participant, std::span<const uint8_t> data);
Bytes keepAliveFrame();

enum class DecodeStatus { Complete, Incomplete, TooLarge };

struct DecodeResult {
    DecodeStatus status = DecodeStatus::Incomplete;
    FrameView frame;           // valid when Complete
    std::size_t consumed = 0;  // 5 + length when Complete, else 0
};

// Looks at the front of `buffered`. A length above `maxPayload` is reported as TooLarge
// as soon as the header is in, before any payload is waited for or stored.
DecodeResult decodeFrame(std::span<const uint8_t> buffered, uint32_t maxPayload);

// Big-endian helpers shared by the binary payload readers.
inline uint16_t readUint16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
inline uint32_t readUint32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}
inline void writeUint16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
inline void writeUint32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

}  // namespace wire
