// RelayFrames: cuts one sharing message into relay frames of at most 8192 bytes (first
// 0xD3 or 0xC6, middle 0xC4, last 0xCC or 0xC6) and paces them to the sending rate: after
// each frame the sender waits until the previous frame's mark plus the frame's length over
// the rate. The clock is passed in, so pacing can be checked without waiting. Not shared:
// the caller's thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

namespace relayframes {

constexpr std::size_t kChunkSize = 8192;
constexpr std::uint8_t kInit = 0xC6, kFirst = 0xD3, kMiddle = 0xC4, kLast = 0xCC, kInput = 0xC1;

class PaceClock {
public:
    virtual ~PaceClock() = default;
    virtual std::uint64_t nowMs() = 0;
    virtual void sleepMs(std::uint64_t ms) = 0;
};

// The millisecond tick and a real sleep.
PaceClock& systemClock();

using FrameSink = std::function<void(std::uint8_t type, std::span<const std::uint8_t> chunk)>;

// Sends the message as frames; `rate` in bytes per millisecond (at least 1).
void sendMessage(std::uint8_t firstType, std::span<const std::uint8_t> message, int rate, const FrameSink& sink,
                 PaceClock& clock);

// The sharing speed option in kbit/s as bytes per millisecond (at least 1).
inline int rateForSpeed(int kbitPerSecond) { return kbitPerSecond / 8 > 0 ? kbitPerSecond / 8 : 1; }

}  // namespace relayframes
