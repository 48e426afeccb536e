// Audio packets: the layout we send, and received packets of every shape decoded in bounds.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "client/media/audio/AudioPacket.h"

namespace audio {
namespace {

// Makes block `block` of a sine tone at 8000 Hz. The time index continues from earlier blocks, so
// consecutive blocks join without a phase jump. Each sample is cast through int16_t to uint16_t
// and stored low byte first, which is the layout encodeAudioPacket reads.
std::array<uint8_t, kBlockBytes> toneBlock(int block, double hz = 440, double level = 8000) {
    std::array<uint8_t, kBlockBytes> pcm{};
    for (std::size_t i = 0; i < kBlockSamples; ++i) {
        const double t = static_cast<double>(block * kBlockSamples + i) / 8000.0;
        const auto s = static_cast<uint16_t>(static_cast<int16_t>(level * std::sin(2 * std::numbers::pi * hz * t)));
        pcm[2 * i] = static_cast<uint8_t>(s);
        pcm[2 * i + 1] = static_cast<uint8_t>(s >> 8);
    }
    return pcm;
}

// Reads sample i back as a signed 16-bit value from its two little-endian bytes.
int16_t sampleAt(std::span<const uint8_t> pcm, std::size_t i) {
    return static_cast<int16_t>(pcm[2 * i] | pcm[2 * i + 1] << 8);
}

TEST(AudioPacket, SentPacketsCarry640SamplesInFourGsmFrames) {
    GsmState coder;
    AudioPacket packet{};
    encodeAudioPacket(coder, toneBlock(0), packet);
    EXPECT_EQ(packet.size(), 134u);
    EXPECT_EQ(packet[0], 0x02);
    EXPECT_EQ(packet[1], 0x80);
    // The top four bits of the first byte of every 33-byte frame carry libgsm's frame magic.
    for (std::size_t f = 0; f < 4; ++f) EXPECT_EQ(packet[2 + 33 * f] >> 4, 0xD) << "frame " << f;
}

TEST(AudioPacket, ToneSurvivesTheRoundTrip) {
    GsmState coder, decoder;
    AudioPacket packet{};
    std::array<uint8_t, kBlockBytes> out{};
    double signal = 0, error = 0;
    for (int block = 0; block < 10; ++block) {
        const auto in = toneBlock(block);
        encodeAudioPacket(coder, in, packet);
        // Every block decodes to its full 1280 bytes.
        ASSERT_EQ(decodeAudioPacket(decoder, packet, out), kBlockBytes);
        if (block < 2) continue;  // the coder settles
        for (std::size_t i = 0; i < kBlockSamples; ++i) {
            signal += std::pow(sampleAt(in, i), 2);
            error += std::pow(sampleAt(in, i) - sampleAt(out, i), 2);
        }
    }
    // GSM full rate keeps a steady tone well above its own noise.
    EXPECT_GT(10 * std::log10(signal / error), 6.0);
}

struct ReceivedCase {
    const char* what;
    std::vector<uint8_t> packet;
    std::size_t bytes;
};

// Codes one tone block and keeps the count and the first `frames` frames. It then overwrites the
// count with `count` as a big-endian two's-complement value and appends `extra` filler bytes to
// make a partial frame or trailing data.
std::vector<uint8_t> packetOf(int count, std::size_t frames, std::size_t extra = 0) {
    GsmState coder;
    AudioPacket full{};
    encodeAudioPacket(coder, toneBlock(0), full);
    std::vector<uint8_t> p(full.begin(), full.begin() + 2 + static_cast<std::ptrdiff_t>(33 * frames));
    p[0] = static_cast<uint8_t>(static_cast<uint16_t>(count) >> 8);
    p[1] = static_cast<uint8_t>(count);
    p.resize(p.size() + extra, 0xD5);
    return p;
}

TEST(AudioPacket, ReceivedPacketsDecodeWithinBounds) {
    // Traces: packetOf(640, 2, 20) is 88 bytes, so two whole frames give 640 bytes; packetOf(100,
    // 4) gives min(200, 1280, 1280) = 200; and -32768 is stored as 0x8000, which reads back as
    // negative and gives 0.
    const ReceivedCase cases[] = {
        {"empty", {}, 0},
        {"one byte", {0x02}, 0},
        {"count only", packetOf(640, 0), 0},
        {"640 with four frames plays 1280 bytes", packetOf(640, 4), 1280},
        {"shorter than its count: only the frames present", packetOf(640, 2), 640},
        {"a partial frame is not decoded", packetOf(640, 2, 20), 640},
        {"count below the frames", packetOf(100, 4), 200},
        {"count above 640", packetOf(0x7FFF, 4), 1280},
        {"negative count", packetOf(-5, 4), 0},
        {"count 0x8000 is negative", packetOf(-32768, 4), 0},
        {"trailing bytes past four frames are ignored", packetOf(640, 4, 500), 1280},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh decoder for each case, so no case depends on the state left by another.
        GsmState decoder;
        std::array<uint8_t, kBlockBytes> pcm{};
        EXPECT_EQ(decodeAudioPacket(decoder, c.packet, pcm), c.bytes);
    }
}

TEST(AudioPacket, AFrameWithoutTheGsmMagicDecodesToSilence) {
    auto p = packetOf(640, 4);
    // This is the first byte of frame 1, so gsm_decode rejects that frame.
    p[2 + 33] = 0x00;  // frame 1 loses its magic
    GsmState decoder;
    std::array<uint8_t, kBlockBytes> pcm;
    // The buffer is pre-filled with a non-zero pattern, so the zeros checked below must have been
    // written by the decoder.
    pcm.fill(0x55);
    ASSERT_EQ(decodeAudioPacket(decoder, p, pcm), kBlockBytes);
    // Samples 160 to 319 are exactly frame 1's samples, which were replaced with silence.
    for (std::size_t i = 160; i < 320; ++i) ASSERT_EQ(sampleAt(pcm, i), 0) << i;
}

}  // namespace
}  // namespace audio
