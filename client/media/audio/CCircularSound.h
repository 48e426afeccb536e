// CCircularSound: a playback stream written as one continuous run of samples into its
// looping buffer: the first write is placed 10 ms ahead of the play cursor, later writes
// continue at the write position, and what does not fit before 32 bytes behind the play
// cursor is dropped. Once the play cursor has run past everything queued (a late packet),
// the next write is placed 10 ms ahead of the play cursor again instead of just behind it,
// where it would be heard a whole ring later. Used under the engine lock only.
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
    // Follows the play cursor across ring passes; called with every cursor read (the
    // monitor reads it every 20 ms, well inside one 320 ms pass).
    void notePlayCursor(uint32_t play);
    bool firstWrite() const { return firstWrite_; }

protected:
    uint32_t write_ = 0;  // always even
    bool firstWrite_ = true;
    int bitsPerSample_ = 16;
    // Positions counted from the first placement without wrapping: played and written bytes.
    uint64_t playedTotal_ = 0;
    uint64_t writtenTotal_ = 0;
    uint32_t lastPlay_ = 0;
};

}  // namespace audio
