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

std::vector<Sent> run(std::uint8_t first, std::size_t n, int rate, FakeClock& clock, relayframes::TokenBucket& bucket) {
    std::vector<Sent> sent;
    const std::vector<std::uint8_t> message(n, 0xAB);
    relayframes::sendMessage(first, message, rate,
                             [&](std::uint8_t t, std::span<const std::uint8_t> c) { sent.push_back({t, c.size(), clock.now}); },
                             clock, bucket);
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
        relayframes::TokenBucket bucket;
        const auto sent = run(c.first, c.n, 1 << 20, clock, bucket);
        ASSERT_EQ(sent.size(), c.frames.size());
        for (std::size_t i = 0; i < sent.size(); ++i) {
            EXPECT_EQ(sent[i].type, c.frames[i].first);
            EXPECT_EQ(sent[i].size, c.frames[i].second);
        }
    }
}

// The bucket holds one chunk: a large message's chunks leave at the rate, the sender never
// sleeps after its last frame, and a small message right behind it leaves at once while a
// large one waits until the first has been paid off.
TEST(RelayFrames, FramesArePacedByATokenBucketThatLetsSmallMessagesThrough) {
    FakeClock clock;
    relayframes::TokenBucket bucket;
    const std::uint64_t t0 = clock.now;
    const auto sent = run(0xD3, 20000, 16, clock, bucket);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].at, t0);
    EXPECT_EQ(sent[1].at, t0);        // back to back: the bucket was full
    EXPECT_EQ(sent[2].at, t0 + 512);  // 8192 / 16 after the first
    EXPECT_EQ(clock.now, t0 + 512);   // no sleep after the last frame
    const auto small = run(0xD3, 100, 16, clock, bucket);
    EXPECT_EQ(small[0].at, t0 + 512);  // a one-cell edit is not held behind the 3616 bytes owed
    const auto large = run(0xD3, 8192, 16, clock, bucket);
    EXPECT_EQ(large[0].at, t0 + 512 + (3616 + 100 + 15) / 16);  // waits until nothing is owed
}

// Messages of any size never leave faster than the rate, beyond a full bucket and the one
// chunk a small frame may owe.
TEST(RelayFrames, TheLongRunRateIsTheRate) {
    for (std::size_t size : {std::size_t(40), std::size_t(1500), std::size_t(5000), std::size_t(30000)}) {
        SCOPED_TRACE(size);
        FakeClock clock;
        relayframes::TokenBucket bucket;
        const std::uint64_t t0 = clock.now;
        std::size_t bytes = 0;
        for (int i = 0; i < 200; ++i) {
            run(0xD3, size, 4, clock, bucket);
            bytes += size;
        }
        EXPECT_LE(bytes, (clock.now - t0) * 4 + 2 * relayframes::kChunkSize + relayframes::TokenBucket::kSmallFrame);
    }
}

TEST(RelayFrames, SpeedOptionsBecomeBytesPerMillisecond) {
    EXPECT_EQ(relayframes::rateForSpeed(32), 4);
    EXPECT_EQ(relayframes::rateForSpeed(10000), 1250);
    EXPECT_EQ(relayframes::rateForSpeed(0), 1);
}
