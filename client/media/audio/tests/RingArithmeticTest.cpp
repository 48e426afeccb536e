// The offsets of a speaker's ring: where writes go, what is dropped, when a stream expires.
#include <gtest/gtest.h>

#include "client/media/audio/RingArithmetic.h"

namespace audio {
namespace {

// One row of the write table. Play and write are ring offsets, first says whether the stream has
// written before, and n is the packet's byte count. Full, copies and after are the expected plan.
// Each copy is a ring offset, an offset into the packet and a byte count. The ring is 5120 bytes:
// 3840 + 1280 lands on 0.
struct WriteCase {
    const char* what;
    uint32_t play, write;
    bool first;
    uint32_t n;
    bool full;
    std::vector<RingCopy> copies;
    uint32_t after;
};

// Worked cases: a first write goes 160 bytes past the play cursor rounded down to even (1001 gives
// 1160; 5000 + 160 wraps to 40). Later writes stop 32 bytes behind the play cursor (2034 − 32 −
// 2000 = 2 bytes). Free space of 32 or less is full, with no copies and the write position
// unchanged.
TEST(RingWrite, PlacesCopiesAndDropsWhatDoesNotFit) {
    const WriteCase cases[] = {
        {"first packet while the play cursor is still at 0: placed 10 ms ahead", 0, 0, true, 1280, false, {{160, 0, 1280}}, 1440},
        {"play cursor 32 bytes in: placed 10 ms ahead", 32, 0, true, 1280, false, {{192, 0, 1280}}, 1472},
        {"play cursor 34 bytes in: placed 10 ms ahead", 34, 0, true, 1280, false, {{194, 0, 1280}}, 1474},
        {"first write lands 160 bytes ahead of the play cursor", 1000, 0, true, 1280, false, {{1160, 0, 1280}}, 2440},
        {"first write placement wraps past the end", 5000, 0, true, 1280, false, {{40, 0, 1280}}, 1320},
        {"odd play cursor: positions stay even", 1001, 0, true, 1280, false, {{1160, 0, 1280}}, 2440},
        {"later write continues at the write position", 1200, 2440, false, 1280, false, {{2440, 0, 1280}}, 3720},
        {"write that ends exactly at the end wraps to 0", 1200, 3840, false, 1280, false, {{3840, 0, 1280}}, 0},
        {"write across the end goes on at 0", 1200, 4480, false, 1280, false, {{4480, 0, 640}, {0, 640, 640}}, 640},
        {"the part after the end stops 32 bytes behind the play cursor", 300, 4480, false, 1280, false,
         {{4480, 0, 640}, {0, 640, 268}}, 268},
        {"write before the limit", 4000, 2000, false, 1280, false, {{2000, 0, 1280}}, 3280},
        {"write cut at the limit", 2500, 2000, false, 1280, false, {{2000, 0, 468}}, 2468},
        {"free space of 34 bytes takes 2", 2034, 2000, false, 1280, false, {{2000, 0, 2}}, 2002},
        {"free space of 32 bytes: full", 2032, 2000, false, 1280, true, {}, 2000},
        {"free space of 20 bytes: full", 2020, 2000, false, 1280, true, {}, 2000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto plan = planRingWrite(c.play, c.write, c.first, c.n);
        EXPECT_EQ(plan.full, c.full);
        // Only a first write that actually places data is expected to report placed; a full ring
        // places nothing even on a first write.
        EXPECT_EQ(plan.placed, c.first && !c.full);
        // This is an ASSERT rather than an EXPECT, so a wrong count stops this case before the
        // loop indexes past either copy list.
        ASSERT_EQ(plan.count, static_cast<int>(c.copies.size()));
        for (int i = 0; i < plan.count; ++i) {
            EXPECT_EQ(plan.copies[i].at, c.copies[i].at);
            EXPECT_EQ(plan.copies[i].from, c.copies[i].from);
            EXPECT_EQ(plan.copies[i].bytes, c.copies[i].bytes);
        }
        EXPECT_EQ(plan.write, c.after);
    }
}

// One row of the expiry table. Play, write and mark go in. Keep, markAfter and clear are expected,
// and clearFrom/clearBytes give the expected silenced span of the ring.
struct ExpiryCase {
    const char* what;
    uint32_t play, write;
    int32_t mark;
    bool keep;
    int32_t markAfter;
    bool clear;
    uint32_t clearFrom, clearBytes;
};

// In the low case, 2440 − 2000 = 440 bytes are queued. The mark becomes play − 32 = 1968, and the
// clear runs from the write position around to the mark: 5120 − (2440 − 1968) = 4648 bytes. A
// fresh stream at 0 marks 0 − 32 mod 5120 = 5088.
TEST(RingExpiry, MarksLowStreamsAndRemovesDryOnes) {
    const ExpiryCase cases[] = {
        {"marked dry: removed", 1000, 2000, kMarkDry, false, kMarkDry, false, 0, 0},
        {"plenty queued: kept, fresh stays fresh", 1000, 2440, kMarkFresh, true, kMarkFresh, false, 0, 0},
        {"less than 40 ms queued: marked and the rest of the ring cleared", 2000, 2440, kMarkFresh, true, 1968, true,
         2440, 4648},
        {"play cursor ran past the data after running low: removed", 2600, 2440, 1968, false, kMarkDry, false, 0, 0},
        {"past the data but a packet came since: kept", 2600, 2440, kMarkFresh, true, kMarkFresh, false, 0, 0},
        {"between low and dry water: mark kept", 1000, 2000, 500, true, 500, false, 0, 0},
        {"new stream before its first write: marked low", 0, 0, kMarkFresh, true, 5088, true, 0, 5088},
        {"write position just behind the guard: low, nothing wraps wrongly", 100, 68, kMarkFresh, true, 68, true, 68, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto check = checkExpiry(c.play, c.write, c.mark);
        EXPECT_EQ(check.keep, c.keep);
        EXPECT_EQ(check.mark, c.markAfter);
        EXPECT_EQ(check.clear, c.clear);
        // The span is compared only when a clear is expected, because the rows that expect no
        // clear leave it as zeros.
        if (c.clear) {
            EXPECT_EQ(check.clearFrom, c.clearFrom);
            EXPECT_EQ(check.clearBytes, c.clearBytes);
        }
    }
}

}  // namespace
}  // namespace audio
