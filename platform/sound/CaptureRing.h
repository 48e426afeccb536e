// CaptureRing: the capture ring every backend hands out: the ring's bytes, the capture
// position, the notification positions and the lock held from lock() to unlock(). A backend
// adds start and stop and feeds it what was recorded. Guarded by the backend's mutex, which
// the ring shares and keeps alive: lock/unlock on the reading thread, record* on the
// backend's thread with that mutex held, everything else from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "platform/sound/RingStorage.h"
#include "platform/sound/SoundDevice.h"

namespace sound {

class CaptureRing : public CaptureBuffer, public CaptureNotify {
public:
    CaptureRing(std::shared_ptr<std::mutex> mutex, uint32_t bytes) : mutex_(std::move(mutex)), ring_(bytes) {}

    uint32_t size() const override { return ring_.size(); }
    SoundResult currentPosition(uint32_t& capture, uint32_t& read) override;
    // The ring stays locked against the backend's thread from lock to unlock (same thread).
    SoundResult lock(uint32_t offset, uint32_t bytes, SoundRegions& regions) override;
    SoundResult unlock(const SoundRegions& regions) override;
    CaptureNotify* notify() override { return this; }
    SoundResult setNotificationPositions(std::span<const uint32_t> positions, std::shared_ptr<NotifyEvent> event) override;

protected:
    // Recording runs only between start and stop.
    void setRunning(bool running);
    // Backend's thread, mutex held. Raw little-endian bytes; an odd byte waits for its
    // partner, so the ring holds whole samples. Null data records silence (a hole).
    void recordBytes(const uint8_t* data, std::size_t bytes);
    void recordSamples(std::span<const int16_t> samples);

private:
    // Signals the event when the capture position passed a notification position.
    void notifyPassed(uint32_t from, uint64_t moved);

    std::shared_ptr<std::mutex> mutex_;
    RingStorage ring_;
    std::unique_lock<std::mutex> held_;
    uint32_t pos_ = 0;
    bool running_ = false;
    bool half_ = false;
    uint8_t low_ = 0;
    std::vector<uint32_t> positions_;
    std::shared_ptr<NotifyEvent> event_;
};

}  // namespace sound
