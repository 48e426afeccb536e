// RingArithmetic: the offsets of a speaker's playback ring, kept apart from the device so
// they can be checked case by case: where a write goes and how much of it fits, and whether
// a stream that has run low is to be removed. Pure functions; any thread.
#pragma once

#include <array>
#include <cstdint>

namespace audio {

inline constexpr uint32_t kRingBytes = 5120;   // 320 ms
inline constexpr uint32_t kRingGuard = 32;     // never write this close behind the play cursor
inline constexpr uint32_t kStartAhead = 160;   // a new stream starts 10 ms ahead of the play cursor
inline constexpr uint32_t kLowWater = 640;     // less than 40 ms queued: running low
inline constexpr uint32_t kDryWater = 1600;    // the play cursor has run past the queued data

inline constexpr int32_t kMarkFresh = -1;  // data arrived since the last check
inline constexpr int32_t kMarkDry = -2;    // to be removed

struct RingCopy {
    uint32_t at = 0;      // ring offset
    uint32_t from = 0;    // offset in the source data
    uint32_t bytes = 0;
};

struct RingWritePlan {
    bool full = false;             // nothing written: free space was 32 bytes or less (never on a first write)
    bool placed = false;           // this was the first write: the write position was placed
    std::array<RingCopy, 2> copies{};
    int count = 0;
    uint32_t write = 0;            // the write position afterwards
};

// `play` is the play cursor P, `write` the stream's write position W, `n` the bytes offered.
RingWritePlan planRingWrite(uint32_t play, uint32_t write, bool firstWrite, uint32_t n, uint32_t size = kRingBytes);

struct ExpiryCheck {
    bool keep = true;
    int32_t mark = kMarkFresh;
    bool clear = false;            // clear [clearFrom, clearFrom + clearBytes) (mod size): stale audio
    uint32_t clearFrom = 0;
    uint32_t clearBytes = 0;
};

// The monitor's check of one stream, given its silence mark.
ExpiryCheck checkExpiry(uint32_t play, uint32_t write, int32_t mark, uint32_t size = kRingBytes);

}  // namespace audio
