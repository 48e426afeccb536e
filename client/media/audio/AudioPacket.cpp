/*
 * Packs one 1280-byte block of little-endian 16-bit samples into a 134-byte packet (a big-endian
 * sample count, then four libgsm frames), and unpacks a received packet back into samples. Each
 * GsmState is passed in and kept by the caller, so a coder or decoder carries its libgsm state
 * from one packet to the next.
 */
#include "client/media/audio/AudioPacket.h"

#include <gsm.h>

#include <algorithm>
#include <cstring>

namespace audio {

GsmState::GsmState() : state_(gsm_create()) {}
GsmState::~GsmState() {
    if (state_) gsm_destroy(state_);
}

void encodeAudioPacket(GsmState& coder, std::span<const uint8_t, kBlockBytes> pcm, AudioPacket& out) {
    // The count sent is always 640, so the first two bytes are 0x02 and 0x80.
    out[0] = static_cast<uint8_t>(kBlockSamples >> 8);
    out[1] = static_cast<uint8_t>(kBlockSamples & 0xFF);
    for (std::size_t f = 0; f < kFramesPerPacket; ++f) {
        gsm_signal samples[kGsmFrameSamples];
        for (std::size_t i = 0; i < kGsmFrameSamples; ++i) {
            const std::size_t at = 2 * (f * kGsmFrameSamples + i);
            // The sample is built from two bytes, low byte first; going through uint16_t keeps the
            // two's-complement bit pattern of negative samples.
            samples[i] = static_cast<gsm_signal>(static_cast<uint16_t>(pcm[at] | pcm[at + 1] << 8));
        }
        gsm_encode(coder.get(), samples, out.data() + 2 + f * kGsmFrameBytes);
    }
}

std::size_t decodeAudioPacket(GsmState& decoder, std::span<const uint8_t> packet, std::span<uint8_t, kBlockBytes> pcm) {
    if (packet.size() < 2 || !decoder) return 0;
    // Read as signed, so counts from 0x8000 upward are negative and, like 0, give nothing to play.
    const auto count = static_cast<int16_t>(static_cast<uint16_t>(packet[0] << 8 | packet[1]));
    if (count <= 0) return 0;
    // Only whole 33-byte frames after the count are decoded; an 88-byte packet gives (88 - 2) / 33
    // = 2 frames, and the last 20 bytes are ignored.
    const std::size_t frames = std::min(kFramesPerPacket, (packet.size() - 2) / kGsmFrameBytes);
    for (std::size_t f = 0; f < frames; ++f) {
        gsm_byte frame[kGsmFrameBytes];
        std::memcpy(frame, packet.data() + 2 + f * kGsmFrameBytes, kGsmFrameBytes);
        gsm_signal samples[kGsmFrameSamples];
        if (gsm_decode(decoder.get(), frame, samples) != 0) std::memset(samples, 0, sizeof samples);
        for (std::size_t i = 0; i < kGsmFrameSamples; ++i) {
            const auto s = static_cast<uint16_t>(samples[i]);
            pcm[2 * (f * kGsmFrameSamples + i)] = static_cast<uint8_t>(s);
            pcm[2 * (f * kGsmFrameSamples + i) + 1] = static_cast<uint8_t>(s >> 8);
        }
    }
    // A count of 100 with four frames plays min(200, 1280, 1280) = 200 bytes, and a count of 640
    // with two frames plays min(1280, 1280, 640) = 640.
    return std::min({2 * static_cast<std::size_t>(count), kBlockBytes, frames * kGsmFrameSamples * 2});
}

}  // namespace audio
