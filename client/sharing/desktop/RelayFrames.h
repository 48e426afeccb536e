// RelayFrames: cuts one sharing message into relay frames of at most 8192 bytes (first
// 0xD3 or 0xC6, middle 0xC4, last 0xCC or 0xC6) and paces them to the sending rate with a
// token bucket that the sender keeps from message to message. The clock is passed in, so
// pacing can be checked without waiting. Not shared: the caller's thread only.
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

// Bytes earned at the rate, at most one chunk's worth. A frame leaves once what earlier
// frames took has been earned back (the balance is not negative), and is then paid for, so a
// chunk goes out whole and the sender never sleeps after a frame. A small frame (an edit, a
// cursor move) may leave while up to one chunk is still owed: it is not held behind the
// time a large update before it has still to pay off, and the long-run rate stays the rate.
class TokenBucket {
public:
    static constexpr std::int64_t kCapacity = static_cast<std::int64_t>(kChunkSize);
    static constexpr std::size_t kSmallFrame = 2048;

    // Waits on clock until a frame of `bytes` may leave at `rate` bytes/ms, then pays for it.
    void take(std::size_t bytes, int rate, PaceClock& clock);
    std::int64_t balance() const { return balance_; }

private:
    void refill(int rate, std::uint64_t now);

    bool started_ = false;
    std::int64_t balance_ = kCapacity;
    std::uint64_t last_ = 0;
};

// Sends the message as frames paced by bucket; `rate` in bytes per millisecond (at least 1).
void sendMessage(std::uint8_t firstType, std::span<const std::uint8_t> message, int rate, const FrameSink& sink,
                 PaceClock& clock, TokenBucket& bucket);

// The sharing speed option in kbit/s as bytes per millisecond (at least 1).
inline int rateForSpeed(int kbitPerSecond) { return kbitPerSecond / 8 > 0 ? kbitPerSecond / 8 : 1; }

}  // namespace relayframes
