// RingStorage: the bytes of one looping buffer and the lock arithmetic shared by the
// backends (a range that runs past the end comes back as two regions). Not thread-safe:
// the owning backend guards it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/sound/SoundDevice.h"

namespace sound {

class RingStorage {
public:
    explicit RingStorage(uint32_t bytes) : bytes_(bytes, 0) {}
    uint32_t size() const { return static_cast<uint32_t>(bytes_.size()); }
    uint8_t* data() { return bytes_.data(); }
    SoundResult lock(uint32_t offset, uint32_t bytes, SoundRegions& regions) {
        regions = {};
        if (offset >= size() || bytes == 0 || bytes > size()) return SoundResult::InvalidParam;
        const uint32_t first = std::min(bytes, size() - offset);
        regions.first = std::span<uint8_t>(bytes_.data() + offset, first);
        if (first < bytes) regions.second = std::span<uint8_t>(bytes_.data(), bytes - first);
        return SoundResult::Ok;
    }
    // True when the regions lie inside this ring (what an unlock must be given back).
    bool owns(const SoundRegions& r) const {
        auto inside = [&](std::span<uint8_t> s) {
            return s.empty() || (s.data() >= bytes_.data() && s.data() + s.size() <= bytes_.data() + bytes_.size());
        };
        return inside(r.first) && inside(r.second);
    }
    void clear() { std::fill(bytes_.begin(), bytes_.end(), 0); }

private:
    std::vector<uint8_t> bytes_;
};

}  // namespace sound
