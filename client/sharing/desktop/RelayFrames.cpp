#include "client/sharing/desktop/RelayFrames.h"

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

void sendMessage(std::uint8_t firstType, std::span<const std::uint8_t> message, int rate, const FrameSink& sink,
                 PaceClock& clock) {
    if (rate < 1) rate = 1;
    const std::size_t n = message.size();
    bool haveMark = false;
    std::uint64_t mark = 0;
    auto frame = [&](std::uint8_t type, std::span<const std::uint8_t> chunk) {
        sink(type, chunk);
        if (!haveMark) {
            haveMark = true;
            mark = clock.nowMs();
            return;
        }
        const std::uint64_t due = mark + chunk.size() / static_cast<std::uint64_t>(rate);
        // Sleep for what is missing, then read the tick again: sleeps may end early or late.
        std::uint64_t now = clock.nowMs();
        for (; now < due; now = clock.nowMs()) clock.sleepMs(due - now);
        mark = now;
    };
    std::size_t o = 0;
    for (; o + kChunkSize < n; o += kChunkSize) frame(o == 0 ? firstType : kMiddle, message.subspan(o, kChunkSize));
    if (o < n) frame(firstType == kInit ? kInit : kLast, message.subspan(o));
}

}  // namespace relayframes
