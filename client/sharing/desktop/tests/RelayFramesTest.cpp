// Cutting sharing messages into relay frames and pacing them to the speed option, on a
// clock the test drives.
#include <gtest/gtest.h>

#include <vector>

#include "client/sharing/desktop/RelayFrames.h"

namespace {

class FakeClock : public relayframes::PaceClock {
public:
    std::uint64_t now = 1000;
    std::uint64_t nowMs() override { return now; }
    void sleepMs(std::uint64_t ms) override { now += ms; }
};

struct Sent {
    std::uint8_t type;
    std::size_t size;
    std::uint64_t at;
};

std::vector<Sent> run(std::uint8_t first, std::size_t n, int rate, FakeClock& clock) {
    std::vector<Sent> sent;
    const std::vector<std::uint8_t> message(n, 0xAB);
    relayframes::sendMessage(first, message, rate,
                             [&](std::uint8_t t, std::span<const std::uint8_t> c) { sent.push_back({t, c.size(), clock.now}); },
                             clock);
    return sent;
}

}  // namespace

TEST(RelayFrames, MessagesAreCutIntoChunksOfAtMost8192Bytes) {
    struct Case {
        std::uint8_t first;
        std::size_t n;
        std::vector<std::pair<std::uint8_t, std::size_t>> frames;
    };
    const std::vector<Case> cases = {
        {0xD3, 8192, {{0xCC, 8192}}},
        {0xD3, 8193, {{0xD3, 8192}, {0xCC, 1}}},
        {0xD3, 16384, {{0xD3, 8192}, {0xCC, 8192}}},
        {0xD3, 20000, {{0xD3, 8192}, {0xC4, 8192}, {0xCC, 3616}}},
        {0xC6, 34, {{0xC6, 34}}},
        {0xC6, 9000, {{0xC6, 8192}, {0xC6, 808}}},
        {0xD3, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + " " + std::to_string(c.n));
        FakeClock clock;
        const auto sent = run(c.first, c.n, 1 << 20, clock);
        ASSERT_EQ(sent.size(), c.frames.size());
        for (std::size_t i = 0; i < sent.size(); ++i) {
            EXPECT_EQ(sent[i].type, c.frames[i].first);
            EXPECT_EQ(sent[i].size, c.frames[i].second);
        }
    }
}

TEST(RelayFrames, FramesArePacedFromThePreviousFramesMark) {
    FakeClock clock;
    const std::uint64_t t0 = clock.now;
    const auto sent = run(0xD3, 20000, 16, clock);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].at, t0);
    EXPECT_EQ(sent[1].at, t0);        // back to back
    EXPECT_EQ(sent[2].at, t0 + 512);  // 8192 / 16 after the first
    EXPECT_EQ(clock.now, t0 + 738);   // + 3616 / 16: ready for the next message
    // The next message's first frame does not wait.
    const auto next = run(0xD3, 100, 16, clock);
    EXPECT_EQ(next[0].at, t0 + 738);
}

TEST(RelayFrames, SpeedOptionsBecomeBytesPerMillisecond) {
    EXPECT_EQ(relayframes::rateForSpeed(32), 4);
    EXPECT_EQ(relayframes::rateForSpeed(10000), 1250);
    EXPECT_EQ(relayframes::rateForSpeed(0), 1);
}
