// AudioPacket: the payload of an audio frame (type 206) after the participant number: a
// big-endian sample count (640 when sent) and four 33-byte GSM 06.10 frames, 80 ms of
// speech at 8000 Hz mono. The coder and decoder states belong to one thread each.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

struct gsm_state;

namespace audio {

inline constexpr std::size_t kBlockBytes = 1280;        // 640 samples, 80 ms
inline constexpr std::size_t kBlockSamples = kBlockBytes / 2;
inline constexpr std::size_t kGsmFrameBytes = 33;
inline constexpr std::size_t kGsmFrameSamples = 160;
inline constexpr std::size_t kFramesPerPacket = 4;
inline constexpr std::size_t kPacketBytes = 2 + kFramesPerPacket * kGsmFrameBytes;  // 134

using AudioPacket = std::array<uint8_t, kPacketBytes>;

// A libgsm coder state (encoder or decoder), released with the object.
class GsmState {
public:
    GsmState();
    ~GsmState();
    GsmState(const GsmState&) = delete;
    GsmState& operator=(const GsmState&) = delete;
    gsm_state* get() const { return state_; }
    explicit operator bool() const { return state_ != nullptr; }

private:
    gsm_state* state_;
};

// Codes one block (1280 bytes of little-endian samples) into a packet.
void encodeAudioPacket(GsmState& coder, std::span<const uint8_t, kBlockBytes> pcm, AudioPacket& out);

// Decodes a received packet into `pcm` and returns how many bytes of it to play: twice the
// sample count (read as signed), never more than the complete frames present decode, never
// negative. A frame that is not a GSM frame decodes to silence.
std::size_t decodeAudioPacket(GsmState& decoder, std::span<const uint8_t> packet, std::span<uint8_t, kBlockBytes> pcm);

}  // namespace audio
