// VideoPacketStore: the small first-in first-out queue of one participant's video packets
// between the thread that receives them and the display thread. Holding at most five, it
// drops the oldest on a sixth, so a slow display loses old pictures instead of building
// delay. Any thread; its own lock (taken after the display's map lock).
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace media {

class VideoPacketStore {
public:
    static constexpr std::size_t kCapacity = 5;

    void addPacket(std::span<const uint8_t> packet);
    std::optional<std::vector<uint8_t>> takePacket();
    std::size_t size() const;

private:
    mutable std::mutex mutex_;
    std::deque<std::vector<uint8_t>> packets_;
};

}  // namespace media
