/*
 * Keeps a bounded queue of owned packet copies under one mutex. addPacket appends at the back,
 * first evicting the front when five are held, and takePacket removes from the front.
 */
#include "client/media/video/VideoPacketStore.h"

#include "client/session/Trace.h"

namespace media {

void VideoPacketStore::addPacket(std::span<const uint8_t> packet) {
    // The copy is made before locking, so the allocation happens outside the lock.
    std::vector<uint8_t> copy(packet.begin(), packet.end());
    bool overflow = false;
    {
        std::lock_guard lock(mutex_);
        if (packets_.size() >= kCapacity) {
            packets_.pop_front();
            overflow = true;
        }
        packets_.push_back(std::move(copy));
    }
    // Traced after the lock is released.
    if (overflow) session::trace("VideoPacketStore::addPacket overflow");
}

std::optional<std::vector<uint8_t>> VideoPacketStore::takePacket() {
    std::lock_guard lock(mutex_);
    if (packets_.empty()) return std::nullopt;
    auto p = std::move(packets_.front());
    packets_.pop_front();
    return p;
}

std::size_t VideoPacketStore::size() const {
    std::lock_guard lock(mutex_);
    return packets_.size();
}

}  // namespace media
