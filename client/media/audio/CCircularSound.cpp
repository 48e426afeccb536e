/*
 * Writes decoded speech into a looping playback buffer as one continuous run, and keeps unwrapped
 * totals of the bytes played and written so that it can tell when the queue has run dry. write
 * reads the play cursor, adds its movement to the played total, and places the write position
 * again if the queue ran dry. It then asks planRingWrite for at most two copies and does each one
 * under a lock of the whole ring.
 */
#include "client/media/audio/CCircularSound.h"

#include <cstring>

namespace audio {

CCircularSound::CCircularSound(std::unique_ptr<sound::PlaybackBuffer> buffer) : CSound(std::move(buffer)) {}

bool CCircularSound::start() {
    bool wasLost = false;
    if (!restoreIfLost(&wasLost)) return false;
    // After a loss, the ring is silenced and the cursor is rewound before play resumes.
    if (wasLost) {
        fillSilence(0, bufferBytes_);
        buffer().setCurrentPosition(0);
    }
    return buffer().play() == sound::SoundResult::Ok;
}

void CCircularSound::notePlayCursor(uint32_t play) {
    // The cursor's movement is taken modulo the ring: with 5120 bytes, a last cursor of 5000 and a
    // new one of 200 count as 320 bytes played.
    playedTotal_ += (play + bufferBytes_ - lastPlay_) % bufferBytes_;
    lastPlay_ = play;
}

uint32_t CCircularSound::write(std::span<const uint8_t> data) {
    uint32_t play = 0, cursor = 0;
    if (buffer().currentPosition(play, cursor) != sound::SoundResult::Ok || play >= bufferBytes_) return 0;
    notePlayCursor(play);
    // A stream that has not been placed yet is left to planRingWrite, which places it.
    if (!firstWrite_ && playedTotal_ >= writtenTotal_) {
        // Ran dry: start again 10 ms ahead of the play cursor, as a new stream would.
        write_ = (play + kStartAhead) % bufferBytes_ & ~1u;
        writtenTotal_ = playedTotal_ + kStartAhead;
    }
    const auto plan = planRingWrite(play, write_, firstWrite_, static_cast<uint32_t>(std::min<std::size_t>(data.size(), bufferBytes_)),
                                    bufferBytes_);
    if (plan.full) return 0;
    if (plan.placed) {
        firstWrite_ = false;
        const uint32_t at = plan.count ? plan.copies[0].at : plan.write;
        // The queue end becomes the played total plus the distance from the play cursor to where
        // this write begins; the copies below then add their bytes to it.
        writtenTotal_ = playedTotal_ + (at + bufferBytes_ - play) % bufferBytes_;
    }
    uint32_t written = 0;
    for (int i = 0; i < plan.count; ++i) {
        const auto& c = plan.copies[i];
        if (!restoreIfLost()) return written;
        sound::SoundRegions r;
        // The whole ring is locked from offset 0, so each copy's ring offset can be used directly
        // as an index into the first region.
        if (buffer().lock(0, bufferBytes_, r) != sound::SoundResult::Ok) return written;
        const bool fits = r.first.size() >= c.at + c.bytes;
        if (fits) std::memcpy(r.first.data() + c.at, data.data() + c.from, c.bytes);
        buffer().unlock(r);
        if (!fits) return written;
        written += c.bytes;
        writtenTotal_ += c.bytes;
    }
    // The write position moves only after every copy has succeeded; an early return leaves it
    // where it was.
    write_ = plan.write;
    return written;
}

}  // namespace audio
