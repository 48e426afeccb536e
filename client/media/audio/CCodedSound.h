// CCodedSound: the playback stream of one remote speaker: decodes its audio packets into the
// ring and carries the silence mark that the expiry monitor reads and sets. Used under the
// engine lock only.
#pragma once

#include <array>

#include "client/media/audio/AudioPacket.h"
#include "client/media/audio/CCircularSound.h"

namespace audio {

class CCodedSound : public CCircularSound {
public:
    explicit CCodedSound(std::unique_ptr<sound::PlaybackBuffer> buffer);

    // Marks the stream fresh, decodes the packet and writes the speech; returns bytes written.
    uint32_t playPacket(std::span<const uint8_t> packet);
    // The monitor's check; false when the stream is to be removed.
    bool checkRunning();

    int32_t silenceMark() const { return silenceMark_; }
    // The speech bytes the last packet decoded to.
    std::size_t lastDecodedBytes() const { return lastDecoded_; }

private:
    GsmState decoder_;
    std::array<uint8_t, kBlockBytes> scratch_{};
    int32_t silenceMark_ = kMarkFresh;
    std::size_t lastDecoded_ = 0;
};

}  // namespace audio
