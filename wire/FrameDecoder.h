// FrameDecoder: turns a byte stream, fed in pieces of any size, into whole frames in order.
// It owns the incomplete rest between feeds. Not thread-safe: one reader per link.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "wire/Bytes.h"
#include "wire/TunnelFrame.h"

namespace wire {

struct Frame {
    uint8_t type = 0;
    Bytes payload;
};

class FrameDecoder {
public:
    explicit FrameDecoder(uint32_t maxPayload) : maxPayload_(maxPayload) {}

    void feed(std::span<const uint8_t> bytes);

    // The next complete frame, or none when more bytes are needed or the stream is bad.
    std::optional<Frame> next();

    // Set once a frame announced a length over the bound; the stream cannot be resynchronised.
    bool bad() const { return bad_; }
    std::size_t buffered() const { return buffer_.size() - start_; }

private:
    uint32_t maxPayload_;
    Bytes buffer_;
    std::size_t start_ = 0;  // consumed bytes at the front, dropped lazily
    bool bad_ = false;
};

}  // namespace wire
