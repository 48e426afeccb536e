// The virtual device and its WAV files: input refused or converted, a playback file that
// is readable while it grows, rings mixed, capture positions signalled.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/sound/SoundSystemChoice.h"
#include "platform/sound/VirtualSound.h"
#include "platform/sound/WavFile.h"

namespace sound {
namespace {

// Builds a WAV image with a 44-byte header whose sizes and byte rate follow the arguments; samples
// are written as 16-bit whatever `bits` says, so `bits` only changes the header.
std::vector<uint8_t> wav(uint16_t format, uint16_t channels, uint32_t rate, uint16_t bits, std::vector<int16_t> samples) {
    std::vector<uint8_t> b(44 + samples.size() * 2);
    auto p32 = [&](std::size_t at, uint32_t v) { for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> 8 * i); };
    auto p16 = [&](std::size_t at, uint16_t v) { b[at] = static_cast<uint8_t>(v); b[at + 1] = static_cast<uint8_t>(v >> 8); };
    std::memcpy(b.data(), "RIFF", 4);
    p32(4, static_cast<uint32_t>(b.size() - 8));
    std::memcpy(b.data() + 8, "WAVEfmt ", 8);
    p32(16, 16);
    p16(20, format);
    p16(22, channels);
    p32(24, rate);
    p32(28, rate * channels * bits / 8);
    p16(32, static_cast<uint16_t>(channels * bits / 8));
    p16(34, bits);
    std::memcpy(b.data() + 36, "data", 4);
    p32(40, static_cast<uint32_t>(samples.size() * 2));
    for (std::size_t i = 0; i < samples.size(); ++i) p16(44 + 2 * i, static_cast<uint16_t>(samples[i]));
    return b;
}

TEST(SpeechWav, ReadsConvertsOrRefuses) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        std::optional<std::size_t> samples;  // none: refused
    };
    auto truncated = wav(1, 1, 8000, 16, std::vector<int16_t>(100, 7));
    // Keeps 60 of the 200 data bytes, so the parser takes the 30 samples that are present.
    truncated.resize(44 + 60);  // the data size says 200 bytes
    auto headerOnly = wav(1, 1, 8000, 16, {});
    // Cut inside the fmt chunk: its body has no bytes, so the fmt check refuses the image.
    headerOnly.resize(20);
    const Case cases[] = {
        {"8 kHz mono 16-bit as is", wav(1, 1, 8000, 16, std::vector<int16_t>(100, 7)), 100},
        {"stereo to mono", wav(1, 2, 8000, 16, std::vector<int16_t>(200, 7)), 100},
        {"16 kHz halved", wav(1, 1, 16000, 16, std::vector<int16_t>(1600, 7)), 800},
        {"a cut file: what is there", truncated, 30},
        {"8-bit refused", wav(1, 1, 8000, 8, std::vector<int16_t>(50, 0)), std::nullopt},
        {"float refused", wav(3, 1, 8000, 16, std::vector<int16_t>(50, 0)), std::nullopt},
        {"no channels refused", wav(1, 0, 8000, 16, std::vector<int16_t>(50, 0)), std::nullopt},
        {"not RIFF", {'R', 'I', 'F', 'X', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}, std::nullopt},
        {"header only", headerOnly, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        auto s = parseSpeechWav(c.bytes, error);
        ASSERT_EQ(s.has_value(), c.samples.has_value()) << error;
        // A refused image has to come with a reason.
        if (s) EXPECT_EQ(s->size(), *c.samples);
        else EXPECT_FALSE(error.empty());
    }
}

class TempDir {
public:
    TempDir() {
        // mkdtemp replaces the X's in place, so the template is a writable array.
        char t[] = "/tmp/soundtest-XXXXXX";
        path = mkdtemp(t);
    }
    ~TempDir() { std::filesystem::remove_all(path); }
    std::filesystem::path path;
};

// Parses the file while the clock thread may still be appending, so a growing file has to parse at
// any point.
std::vector<int16_t> readBack(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    std::string error;
    auto s = parseSpeechWav(bytes, error);
    EXPECT_TRUE(s) << error;
    return s ? *s : std::vector<int16_t>{};
}

template <typename F>
bool waitFor(F done, std::chrono::seconds limit = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

TEST(VirtualSound, PlayingRingsAreMixedIntoAFileReadableWhileItGrows) {
    TempDir dir;
    const auto out = dir.path / "out.wav";
    std::string error;
    auto system = VirtualSoundSystem::open({"", out.string()}, error);
    ASSERT_TRUE(system) << error;
    std::unique_ptr<PlaybackDevice> device;
    ASSERT_EQ(system->createDevice(device), SoundResult::Ok);
    std::unique_ptr<PlaybackBuffer> a, b, quiet;
    // 320 bytes is 160 samples, two ticks, and each ring is filled with one constant value.
    ASSERT_EQ(device->createBuffer(320, a), SoundResult::Ok);
    ASSERT_EQ(device->createBuffer(320, b), SoundResult::Ok);
    ASSERT_EQ(device->createBuffer(320, quiet), SoundResult::Ok);
    for (auto [buffer, value] : {std::pair{a.get(), int16_t{1000}}, {b.get(), int16_t{-300}}, {quiet.get(), int16_t{5000}}}) {
        SoundRegions r;
        ASSERT_EQ(buffer->lock(0, 320, r), SoundResult::Ok);
        for (std::size_t i = 0; i < r.first.size(); i += 2) std::memcpy(&r.first[i], &value, 2);
        buffer->unlock(r);
    }
    // Two ticks are written before any ring plays, so the file opens with silence.
    ASSERT_TRUE(waitFor([&] { return system->playedSamples() >= 160; }));
    const uint64_t before = system->playedSamples();
    a->play();
    b->play();  // `quiet` is never played
    // Ten more ticks after play; the last sample is 1000 + (-300) = 700, and the 5000 of `quiet`
    // is absent because it never plays.
    ASSERT_TRUE(waitFor([&] { return system->playedSamples() >= before + 800; }));
    const auto samples = readBack(out);
    ASSERT_GE(samples.size(), before + 800);
    EXPECT_EQ(samples.back(), 700);
    EXPECT_EQ(samples[0], 0);  // silence before anything played
}

TEST(VirtualSound, CaptureLoopsTheFileAndSignalsItsPositions) {
    TempDir dir;
    const auto in = dir.path / "in.wav";
    // A ramp 0..999, so consecutive captured samples differ by one.
    std::vector<int16_t> ramp(1000);
    for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<int16_t>(i);
    const auto bytes = wav(1, 1, 8000, 16, ramp);
    std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    std::string error;
    auto system = VirtualSoundSystem::open({in.string(), ""}, error);
    ASSERT_TRUE(system) << error;
    std::unique_ptr<CaptureBuffer> capture;
    // 3200 bytes is 1600 samples, twenty ticks of capture.
    ASSERT_EQ(system->createFullDuplex(3200, 3840, capture), SoundResult::Ok);
    std::unique_ptr<CaptureBuffer> second;
    // A second capture ring is refused while the first exists.
    EXPECT_EQ(system->createFullDuplex(3200, 3840, second), SoundResult::Failed);
    auto event = makeNotifyEvent();
    // The last byte of each half: 1599 is passed once the first 1600 bytes, ten ticks, are
    // captured.
    const uint32_t positions[] = {1599, 3199};
    ASSERT_EQ(capture->notify()->setNotificationPositions(positions, event), SoundResult::Ok);
    const uint32_t outside[] = {3200};
    // 3200 equals the ring size, outside [0, size).
    EXPECT_EQ(capture->notify()->setNotificationPositions(outside, event), SoundResult::InvalidParam);
    ASSERT_EQ(capture->start(), SoundResult::Ok);
    // The first passed position wakes the wait.
    ASSERT_TRUE(event->wait(20000));
    uint32_t pos = 0, read = 0;
    ASSERT_EQ(capture->currentPosition(pos, read), SoundResult::Ok);
    EXPECT_GE(read, 1600u);
    SoundRegions r;
    ASSERT_EQ(capture->lock(0, 1600, r), SoundResult::Ok);
    int16_t first, next;
    std::memcpy(&first, r.first.data(), 2);
    std::memcpy(&next, r.first.data() + 2, 2);
    capture->unlock(r);
    // The subtraction promotes to int, so the result is cast back before comparing.
    EXPECT_EQ(static_cast<int16_t>(next - first), 1);  // consecutive samples of the ramp
}

TEST(SoundChoice, EnvironmentValues) {
    std::string error;
    // A null value picks PulseAudio; building it does not contact the server, which happens in
    // createDevice.
    EXPECT_EQ(openSoundSystem(nullptr, error)->name(), "pulse");
    EXPECT_EQ(openSoundSystem("pulse", error)->name(), "pulse");
    // "virtual::" gives two empty paths, so no files are touched.
    EXPECT_EQ(openSoundSystem("virtual::", error)->name(), "virtual");
    EXPECT_FALSE(openSoundSystem("virtual:only-one.wav", error));
    EXPECT_NE(error.find("virtual:CAPTURE.wav:PLAYBACK.wav"), std::string::npos);
    // The playback path is empty but the capture file cannot be opened, and the error names its
    // path.
    EXPECT_FALSE(openSoundSystem("virtual:/nonexistent/x.wav:", error));
    EXPECT_NE(error.find("/nonexistent/x.wav"), std::string::npos);
    // Any other name is refused.
    EXPECT_FALSE(openSoundSystem("alsa", error));
}

}  // namespace
}  // namespace sound
