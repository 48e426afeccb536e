/*
 * Builds tunnel frames (a type byte, a 32-bit big-endian length, then the payload) into byte
 * vectors, and reads one frame from the front of a buffer without copying it. appendFrame writes
 * the header and payload in place at the end of an existing vector, and encodeFrame reserves once
 * and hands the work to it. decodeFrame checks the declared length against the caller's limit
 * before it checks how many payload bytes have arrived.
 */
#include "wire/TunnelFrame.h"

namespace wire {

// Resizing first and then writing by offset keeps any bytes already in `out`. The length field
// holds the payload size cast to 32 bits.
void appendFrame(Bytes& out, uint8_t type, std::span<const uint8_t> payload) {
    const std::size_t start = out.size();
    out.resize(start + kFrameHeaderSize + payload.size());
    out[start] = type;
    writeUint32(&out[start + 1], static_cast<uint32_t>(payload.size()));
    if (!payload.empty()) std::copy(payload.begin(), payload.end(), out.begin() + start + kFrameHeaderSize);
}

Bytes encodeFrame(uint8_t type, std::span<const uint8_t> payload) {
    Bytes out;
    out.reserve(kFrameHeaderSize + payload.size());
    appendFrame(out, type, payload);
    return out;
}

Bytes encodeBinaryFrame(uint8_t type, uint16_t participant, std::span<const uint8_t> data) {
    Bytes out(kFrameHeaderSize + kParticipantNumberSize + data.size());
    out[0] = type;
    writeUint32(&out[1], static_cast<uint32_t>(kParticipantNumberSize + data.size()));
    writeUint16(&out[kFrameHeaderSize], participant);
    if (!data.empty()) std::copy(data.begin(), data.end(), out.begin() + kFrameHeaderSize + 2);
    return out;
}

// A keep-alive is a bare header: type byte 0 and length 0, with no payload.
Bytes keepAliveFrame() { return Bytes(kFrameHeaderSize, 0); }

// Example: a header of type 3 and length 10 with 12 bytes buffered has 7 payload bytes present, so
// the result is Incomplete. At 15 bytes it is Complete with consumed 15.
DecodeResult decodeFrame(std::span<const uint8_t> buffered, uint32_t maxPayload) {
    DecodeResult result;
    if (buffered.size() < kFrameHeaderSize) return result;
    const uint32_t length = readUint32(&buffered[1]);
    if (length > maxPayload) {
        result.status = DecodeStatus::TooLarge;
        return result;
    }
    // This subtraction cannot wrap, because the buffer size was checked against the header size
    // above.
    if (buffered.size() - kFrameHeaderSize < length) return result;
    result.status = DecodeStatus::Complete;
    result.frame.type = buffered[0];
    result.frame.payload = buffered.subspan(kFrameHeaderSize, length);
    result.consumed = kFrameHeaderSize + length;
    return result;
}

}  // namespace wire
