/*
 * Owns one looping playback buffer, silences it when made and stops it when destroyed.
 * restoreIfLost retries a lost buffer up to 20 times, 10 ms apart. fillSilence zeroes a range of
 * the ring that may wrap past its end.
 */
#include "client/media/audio/CSound.h"

#include <chrono>
#include <cstring>
#include <thread>

namespace audio {

namespace {
constexpr int kRestoreTries = 20;  // 200 ms
}

// The size is read before the buffer is moved into the vector.
CSound::CSound(std::unique_ptr<sound::PlaybackBuffer> buffer) : bufferBytes_(buffer->size()) {
    buffers_.push_back(std::move(buffer));
    fillSilence(0, bufferBytes_);
}

CSound::~CSound() { stop(); }

void CSound::stop() {
    for (auto& b : buffers_) b->stop();
}

bool CSound::restoreIfLost(bool* wasLost) {
    bool lost = false;
    if (wasLost) *wasLost = false;
    // If the status cannot be read, the buffer counts as unusable.
    if (buffer().status(lost) != sound::SoundResult::Ok) return false;
    if (!lost) return true;
    if (wasLost) *wasLost = true;
    for (int i = 0; i < kRestoreTries; ++i) {
        if (buffer().restore() == sound::SoundResult::Ok) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

bool CSound::fillSilence(uint32_t from, uint32_t bytes) {
    if (bytes == 0) return true;
    sound::SoundRegions r;
    // The start is reduced modulo the ring and the length is capped at one ring; the second region
    // holds the part that wraps to the start.
    if (buffer().lock(from % bufferBytes_, std::min(bytes, bufferBytes_), r) != sound::SoundResult::Ok) return false;
    std::memset(r.first.data(), 0, r.first.size());
    if (!r.second.empty()) std::memset(r.second.data(), 0, r.second.size());
    return buffer().unlock(r) == sound::SoundResult::Ok;
}

}  // namespace audio
