// CCircularSound: a playback stream written as one continuous run of samples into its
// looping buffer: the first write is placed 10 ms ahead of the play cursor, later writes
// continue at the write position, and what does not fit before 32 bytes behind the play
// cursor is dropped. Used under the engine lock only.
#pragma once

#include <span>

#include "client/media/audio/CSound.h"

namespace audio {

class CCircularSound : public CSound {
public:
    explicit CCircularSound(std::unique_ptr<sound::PlaybackBuffer> buffer);

    // Returns the bytes written (0 when the ring was full or the device failed).
    uint32_t write(std::span<const uint8_t> data);
    // Makes a lost buffer usable, silences it, rewinds it and plays it looping.
    bool start();

    uint32_t writePosition() const { return write_; }
    bool firstWrite() const { return firstWrite_; }

protected:
    uint32_t write_ = 0;  // always even
    bool firstWrite_ = true;
    int bitsPerSample_ = 16;
};

}  // namespace audio
