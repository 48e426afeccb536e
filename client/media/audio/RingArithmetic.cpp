#include "client/media/audio/RingArithmetic.h"

#include <algorithm>

namespace audio {

namespace {
uint32_t mod(int64_t v, uint32_t size) { return static_cast<uint32_t>(((v % size) + size) % size); }
}  // namespace

RingWritePlan planRingWrite(uint32_t play, uint32_t write, bool firstWrite, uint32_t n, uint32_t size) {
    RingWritePlan plan;
    plan.write = write;
    // A stream's first write is placed before any free-space test: nothing is queued yet, and
    // testing the unplaced position (0) against a play cursor that has not moved 32 bytes
    // would drop every first packet (and, with a device whose cursor starts late, every
    // packet of a speaker whose new streams the monitor removes as dry).
    const uint32_t freeBytes = mod(int64_t{play} - write, size);
    if (!firstWrite && freeBytes <= kRingGuard) {
        plan.full = true;
        return plan;
    }
    const uint32_t limit = mod(int64_t{play} - kRingGuard, size) & ~1u;
    uint32_t w = write;
    if (firstWrite) {
        w = mod(int64_t{play} + kStartAhead, size) & ~1u;
        plan.placed = true;
    }
    if (w < limit) {
        const uint32_t c = std::min(n, limit - w);
        if (c) plan.copies[plan.count++] = {w, 0, c};
        w = mod(int64_t{w} + c, size);
    } else {
        const uint32_t c1 = std::min(n, size - w);
        if (c1) plan.copies[plan.count++] = {w, 0, c1};
        if (c1 == n) {
            w = mod(int64_t{w} + c1, size);
        } else {
            const uint32_t c2 = std::min(n - c1, limit);
            if (c2) plan.copies[plan.count++] = {0, c1, c2};
            w = c2;
        }
    }
    plan.write = w;
    return plan;
}

ExpiryCheck checkExpiry(uint32_t play, uint32_t write, int32_t mark, uint32_t size) {
    ExpiryCheck check;
    check.mark = mark;
    if (mark == kMarkDry) {
        check.keep = false;
        return check;
    }
    const uint32_t behind = mod(int64_t{play} - kRingGuard, size);
    const uint32_t pending = mod(int64_t{write} - behind, size);
    if (pending < kLowWater) {
        // From the stream's own write position on to 32 bytes behind the play cursor: what
        // an earlier pass of the ring left there must not be heard once the queue ends.
        check.clear = true;
        check.clearFrom = write;
        check.clearBytes = mod(int64_t{behind} - write, size);
        check.mark = static_cast<int32_t>(behind);
    } else if (mark != kMarkFresh && pending > kDryWater) {
        check.mark = kMarkDry;
        check.keep = false;
    }
    return check;
}

}  // namespace audio
