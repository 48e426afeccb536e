/*
 * For one speaker, playPacket marks the stream fresh, decodes the packet into a fixed 1280-byte
 * scratch block and writes it. checkRunning, called by the monitor, reads the play cursor, lets
 * checkExpiry decide, clears any stale audio and stores the new silence mark.
 */
#include "client/media/audio/CCodedSound.h"

namespace audio {

CCodedSound::CCodedSound(std::unique_ptr<sound::PlaybackBuffer> buffer) : CCircularSound(std::move(buffer)) {}

uint32_t CCodedSound::playPacket(std::span<const uint8_t> packet) {
    silenceMark_ = kMarkFresh;
    const std::size_t bytes = decodeAudioPacket(decoder_, packet, scratch_);
    lastDecoded_ = bytes;
    if (bytes == 0) return 0;
    return write(std::span<const uint8_t>(scratch_.data(), bytes));
}

bool CCodedSound::checkRunning() {
    // A stream already marked dry is reported for removal without touching the device.
    if (silenceMark_ == kMarkDry) return false;
    uint32_t play = 0, cursor = 0;
    // If the cursor cannot be read, the stream is kept and its mark is left as it was.
    if (buffer().currentPosition(play, cursor) != sound::SoundResult::Ok) return true;
    notePlayCursor(play);
    const auto check = checkExpiry(play, write_, silenceMark_, bufferBytes_);
    if (check.clear) fillSilence(check.clearFrom, check.clearBytes);
    silenceMark_ = check.mark;
    return check.keep;
}

}  // namespace audio
