/*
 * Paces relay frames with a token bucket. sendMessage cuts a message into chunks of 8192 bytes.
 * Before each chunk reaches the sink, TokenBucket::take blocks on the PaceClock until enough
 * balance is earned at the rate.
 */
#include "client/sharing/desktop/RelayFrames.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "client/session/Clock.h"

namespace relayframes {

namespace {

class SystemClock : public PaceClock {
public:
    std::uint64_t nowMs() override { return session::tickMs(); }
    void sleepMs(std::uint64_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

}  // namespace

PaceClock& systemClock() {
    static SystemClock clock;
    return clock;
}

// The first call only records the time, so earning starts at the first frame; a clock that does
// not move forward adds nothing.
void TokenBucket::refill(int rate, std::uint64_t now) {
    if (!started_) {
        started_ = true;
        last_ = now;
        return;
    }
    if (now > last_) balance_ = std::min(kCapacity, balance_ + static_cast<std::int64_t>(now - last_) * rate);
    last_ = now;
}

void TokenBucket::take(std::size_t bytes, int rate, PaceClock& clock) {
    if (rate < 1) rate = 1;
    // Frames of up to 2048 bytes may leave while the balance is as low as minus one chunk; larger
    // ones wait for zero. At rate 8 and balance -8192, a 100-byte frame leaves at once, and a
    // 3000-byte one sleeps (8192+7)/8 = 1024 ms.
    const std::int64_t floor = bytes <= kSmallFrame ? -kCapacity : 0;
    refill(rate, clock.nowMs());
    // Sleep for what is missing, then read the tick again: sleeps may end early or late.
    while (balance_ < floor) {
        clock.sleepMs(static_cast<std::uint64_t>((floor - balance_ + rate - 1) / rate));
        refill(rate, clock.nowMs());
    }
    balance_ -= static_cast<std::int64_t>(bytes);
}

void sendMessage(std::uint8_t firstType, std::span<const std::uint8_t> message, int rate, const FrameSink& sink,
                 PaceClock& clock, TokenBucket& bucket) {
    const std::size_t n = message.size();
    auto frame = [&](std::uint8_t type, std::span<const std::uint8_t> chunk) {
        bucket.take(chunk.size(), rate, clock);
        sink(type, chunk);
    };
    std::size_t o = 0;
    // The strict < leaves the last chunk for after the loop. 16384 bytes give one first and one
    // last frame. A message that fits one chunk goes out as a single last frame, or kInit for an
    // init message. An empty message sends nothing.
    for (; o + kChunkSize < n; o += kChunkSize) frame(o == 0 ? firstType : kMiddle, message.subspan(o, kChunkSize));
    if (o < n) frame(firstType == kInit ? kInit : kLast, message.subspan(o));
}

}  // namespace relayframes
