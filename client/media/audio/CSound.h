// CSound: the base of a playback stream: one looping device buffer of 320 ms, filled with
// silence when made and released with the object. Used under the engine lock only.
#pragma once

#include <memory>
#include <vector>

#include "client/media/audio/RingArithmetic.h"
#include "platform/sound/SoundDevice.h"

namespace audio {

class CSound {
public:
    explicit CSound(std::unique_ptr<sound::PlaybackBuffer> buffer);
    virtual ~CSound();
    CSound(const CSound&) = delete;
    CSound& operator=(const CSound&) = delete;

    sound::PlaybackBuffer& buffer() { return *buffers_.front(); }
    uint32_t bufferBytes() const { return bufferBytes_; }
    // Restores a lost buffer, retrying every 10 ms while it reports lost, for a bounded
    // time (a device that never comes back must not hold the engine lock for ever); true
    // when the buffer is usable.
    bool restoreIfLost(bool* wasLost = nullptr);
    // Writes zeros over [from, from + bytes) of the ring (wrapping).
    bool fillSilence(uint32_t from, uint32_t bytes);
    void stop();

protected:
    std::vector<std::unique_ptr<sound::PlaybackBuffer>> buffers_;  // always one
    uint32_t bufferBytes_;
};

}  // namespace audio
