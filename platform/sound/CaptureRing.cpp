/*
 * Implements the capture ring shared by the sound backends. Reader-side calls take the backend's
 * shared mutex, and a successful lock() keeps it held in held_ until unlock(), so recording cannot
 * write while regions are read. The backend feeds audio through recordBytes or recordSamples,
 * which store 16-bit little-endian samples at pos_ and wrap at the ring size. notifyPassed then
 * signals the event once if any notification position was crossed.
 */
#include "platform/sound/CaptureRing.h"

namespace sound {

SoundResult CaptureRing::currentPosition(uint32_t& capture, uint32_t& read) {
    std::lock_guard lock(*mutex_);
    // The read cursor reported is the capture position itself; no separate read position is kept.
    capture = read = pos_;
    return SoundResult::Ok;
}

SoundResult CaptureRing::lock(uint32_t offset, uint32_t bytes, SoundRegions& regions) {
    std::unique_lock lock(*mutex_);
    const auto r = ring_.lock(offset, bytes, regions);
    // On success the lock moves into held_ and stays held after return; on failure it is released
    // at scope end.
    if (r == SoundResult::Ok) held_ = std::move(lock);
    return r;
}

SoundResult CaptureRing::unlock(const SoundRegions& regions) {
    // An unlock without a prior successful lock is refused; regions that do not match still
    // release the mutex but report InvalidParam.
    if (!held_.owns_lock()) return SoundResult::InvalidParam;
    const bool ok = ring_.owns(regions);
    held_.unlock();
    return ok ? SoundResult::Ok : SoundResult::InvalidParam;
}

SoundResult CaptureRing::setNotificationPositions(std::span<const uint32_t> positions,
                                                  std::shared_ptr<NotifyEvent> event) {
    std::lock_guard lock(*mutex_);
    // Every position and the event are checked before anything is assigned, so a bad call leaves
    // the old positions and event in place.
    for (uint32_t p : positions)
        if (p >= ring_.size()) return SoundResult::InvalidParam;
    if (!event) return SoundResult::InvalidParam;
    positions_.assign(positions.begin(), positions.end());
    event_ = std::move(event);
    return SoundResult::Ok;
}

void CaptureRing::setRunning(bool running) {
    std::lock_guard lock(*mutex_);
    running_ = running;
}

void CaptureRing::recordBytes(const uint8_t* data, std::size_t bytes) {
    if (!running_) return;
    const uint32_t from = pos_;
    uint64_t moved = 0;
    uint8_t* d = ring_.data();
    for (std::size_t i = 0; i < bytes; ++i) {
        const uint8_t b = data ? data[i] : 0;
        // An odd byte waits in low_ for its partner, possibly from the next call, so pos_ advances
        // only by whole samples.
        if (!half_) {
            low_ = b;
            half_ = true;
            continue;
        }
        d[pos_] = low_;
        d[pos_ + 1] = b;
        // Writing pos_ and pos_ + 1 relies on an even ring size, which keeps pos_ even.
        pos_ = (pos_ + 2) % ring_.size();
        moved += 2;
        half_ = false;
    }
    notifyPassed(from, moved);
}

void CaptureRing::recordSamples(std::span<const int16_t> samples) {
    if (!running_) return;
    const uint32_t from = pos_;
    uint8_t* d = ring_.data();
    for (int16_t s : samples) {
        d[pos_] = static_cast<uint8_t>(s);
        d[pos_ + 1] = static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8);
        pos_ = (pos_ + 2) % ring_.size();
    }
    notifyPassed(from, uint64_t(samples.size()) * 2);
}

void CaptureRing::notifyPassed(uint32_t from, uint64_t moved) {
    bool passed = false;
    // A position counts as passed when its forward distance from the old position is below the
    // bytes moved. For example, with size 100, from 90, moved 20 and p = 5: (5 + 100 − 90) % 100 =
    // 15 < 20. A full ring or more passes every position.
    for (uint32_t p : positions_) passed |= moved >= ring_.size() || (p + ring_.size() - from) % ring_.size() < moved;
    if (passed && event_) event_->signal();
}

}  // namespace sound
