// A speaker's stream on a real (virtual) device buffer held still, so the play cursor is
// exactly where the test puts it.
#include <gtest/gtest.h>

#include "client/media/audio/CCodedSound.h"
#include "platform/sound/VirtualSound.h"

namespace audio {
namespace {

class CodedSound : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        system = sound::VirtualSoundSystem::open({}, error);
        ASSERT_TRUE(system) << error;
        ASSERT_EQ(system->createDevice(device), sound::SoundResult::Ok);
        std::unique_ptr<sound::PlaybackBuffer> buffer;
        ASSERT_EQ(device->createBuffer(kRingBytes, buffer), sound::SoundResult::Ok);
        raw = buffer.get();
        stream = std::make_unique<CCodedSound>(std::move(buffer));
        GsmState coder;
        std::array<uint8_t, kBlockBytes> pcm{};
        for (std::size_t i = 0; i < pcm.size(); i += 2) pcm[i + 1] = (i / 2) % 20 < 10 ? 0x20 : 0xE0;  // square wave
        encodeAudioPacket(coder, pcm, packet);
    }
    void at(uint32_t play) { ASSERT_EQ(raw->setCurrentPosition(play), sound::SoundResult::Ok); }
    // Bytes of the ring that are not silence.
    std::size_t loud() {
        sound::SoundRegions r;
        EXPECT_EQ(raw->lock(0, kRingBytes, r), sound::SoundResult::Ok);
        std::size_t n = 0;
        for (uint8_t b : r.first) n += b != 0;
        raw->unlock(r);
        return n;
    }

    std::unique_ptr<sound::VirtualSoundSystem> system;
    std::unique_ptr<sound::PlaybackDevice> device;
    sound::PlaybackBuffer* raw = nullptr;
    std::unique_ptr<CCodedSound> stream;
    AudioPacket packet{};
};

TEST_F(CodedSound, FirstPacketStartsTenMsAheadEvenBeforeThePlayCursorMoved) {
    at(0);
    EXPECT_EQ(stream->playPacket(packet), 1280u);
    EXPECT_FALSE(stream->firstWrite());
    EXPECT_EQ(stream->writePosition(), 160u + 1280u);
    EXPECT_TRUE(stream->checkRunning());  // 1472 bytes pending: not low
    EXPECT_EQ(stream->silenceMark(), kMarkFresh);
}

TEST_F(CodedSound, LaterPacketsContinueWithoutAGap) {
    at(320);
    ASSERT_EQ(stream->playPacket(packet), 1280u);
    at(600);
    EXPECT_EQ(stream->playPacket(packet), 1280u);
    EXPECT_EQ(stream->writePosition(), 480u + 2 * 1280u);
}

TEST_F(CodedSound, APacketLaterThanTheQueueIsPlacedAheadNotARingLater) {
    at(320);
    ASSERT_EQ(stream->playPacket(packet), 1280u);  // [480, 1760)
    at(2000);  // the play cursor ran past the queue before the next packet came
    EXPECT_EQ(stream->playPacket(packet), 1280u);
    EXPECT_EQ(stream->writePosition(), 2160u + 1280u);
}

TEST_F(CodedSound, AFullRingDropsUntilThePlayCursorMoves) {
    at(320);
    uint32_t written = 0;
    for (int i = 0; i < 3; ++i) written += stream->playPacket(packet);
    EXPECT_EQ(written, 3u * 1280u);
    // The fourth packet wraps, runs to 32 bytes behind the play cursor and loses the rest.
    EXPECT_EQ(stream->playPacket(packet), 800u + 288u);
    EXPECT_EQ(stream->writePosition(), 288u);
    EXPECT_EQ(stream->playPacket(packet), 0u);
    at(1600);
    EXPECT_EQ(stream->playPacket(packet), 1280u);
}

TEST_F(CodedSound, RunsLowClearsStaleAudioThenExpiresOncePlayedOut) {
    at(320);
    ASSERT_EQ(stream->playPacket(packet), 1280u);  // [480, 1760)
    ASSERT_GT(loud(), 1000u);
    at(1400);  // 392 bytes left: running low; everything but the queued part is cleared
    EXPECT_TRUE(stream->checkRunning());
    EXPECT_EQ(stream->silenceMark(), 1368);
    EXPECT_LE(loud(), 392u);
    at(1900);  // past the data
    EXPECT_FALSE(stream->checkRunning());
    EXPECT_EQ(stream->silenceMark(), kMarkDry);
}

TEST_F(CodedSound, APacketAfterRunningLowKeepsTheStream) {
    at(320);
    ASSERT_EQ(stream->playPacket(packet), 1280u);
    at(1400);
    ASSERT_TRUE(stream->checkRunning());
    at(1700);
    ASSERT_EQ(stream->playPacket(packet), 1280u);
    EXPECT_EQ(stream->silenceMark(), kMarkFresh);
    EXPECT_TRUE(stream->checkRunning());
}

TEST_F(CodedSound, ALostBufferIsRestoredBeforeWriting) {
    at(320);
    system->loseBuffers(false);
    EXPECT_EQ(stream->playPacket(packet), 1280u);
    system->loseBuffers(true);  // the device stays away: the write gives up instead of hanging
    EXPECT_EQ(stream->playPacket(packet), 0u);
}

}  // namespace
}  // namespace audio
