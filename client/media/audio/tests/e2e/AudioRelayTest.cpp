// Speech end to end on the virtual sound device: the real relay and conference database,
// real client sessions and bots, real GSM coding; what one participant's capture reads from a
// WAV file comes out of the others' playback files.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <numbers>
#include <thread>

#include "client/media/audio/AudioConfManager.h"
#include "client/session/EOController.h"
#include "client/session/tests/RecordingUi.h"
#include "platform/sound/VirtualSound.h"
#include "platform/sound/WavFile.h"
#include "relay/tests/RelayHarness.h"
#include "wire/Utf.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

class TempDir {
public:
    TempDir() {
        char t[] = "/tmp/audio-e2e-XXXXXX";
        path = mkdtemp(t);
    }
    ~TempDir() { fs::remove_all(path); }
    fs::path path;
};

int shell(const std::string& command) {
    const int status = std::system((command + " >/dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<int16_t> readWav(const fs::path& p) {
    std::string error;
    auto s = sound::readSpeechWav(p.string(), error);
    EXPECT_TRUE(s) << error;
    return s ? *s : std::vector<int16_t>{};
}

template <typename F>
bool waitFor(F done, std::chrono::milliseconds limit = 30s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// Power of one frequency in a window (Goertzel), normalised by the window's energy.
double toneShare(std::span<const int16_t> x, double hz) {
    const double w = 2 * std::numbers::pi * hz / 8000, c = 2 * std::cos(w);
    double s1 = 0, s2 = 0, energy = 0;
    for (int16_t v : x) {
        const double s = v + c * s1 - s2;
        s2 = s1;
        s1 = s;
        energy += double(v) * v;
    }
    const double power = s1 * s1 + s2 * s2 - c * s1 * s2;
    return energy > 0 ? 2 * power / (energy * x.size()) : 0;
}

// Passes packets to the controller once it exists.
class Forwarder : public session::DataSender {
public:
    std::atomic<session::DataSender*> target{nullptr};
    bool sendAudioData(uint16_t p, std::span<const uint8_t> d) override {
        auto* t = target.load();
        return t && t->sendAudioData(p, d);
    }
    bool sendVideoData(uint16_t, std::span<const uint8_t>) override { return false; }
    bool sendTypedData(uint8_t, uint16_t, std::span<const uint8_t>) override { return false; }
};

// One client with its audio on the virtual device.
struct Voice {
    sessiontest::RecordingUi ui;
    Forwarder forward;
    std::shared_ptr<sound::VirtualSoundSystem> system;
    std::unique_ptr<audio::AudioConfManager> audio;
    std::unique_ptr<session::EOController> controller;

    Voice(uint16_t port, const std::string& cname, std::u16string_view csid, std::u16string_view uname,
          const fs::path& capture, const fs::path& playback) {
        std::string error;
        system = sound::VirtualSoundSystem::open({capture.string(), playback.string()}, error);
        EXPECT_TRUE(system) << error;
        audio = std::make_unique<audio::AudioConfManager>(forward, system);
        session::ControllerParts parts;
        parts.audio = audio.get();
        controller = std::make_unique<session::EOController>(&ui, parts);
        forward.target = controller.get();
        controller->connection().setIdentity({wire::widen("127.0.0.1:" + std::to_string(port)), wire::utf8ToUtf16(cname),
                                              std::u16string(csid), std::u16string(uname), u"direct"});
        controller->startSession();
    }
    ~Voice() {
        controller->stopSession();
        forward.target = nullptr;
        controller.reset();
        audio.reset();
    }
    audio::AudioEngine& engine() { return audio->engine(); }
};

struct AudioRelay : ::testing::Test {
    relaytest::RelayProcess relay;
    std::string name = relaytest::uniqueName("audio");
    TempDir dir;

    void SetUp() override {
        ASSERT_TRUE(relay.waitListening()) << relay.err();
        relaytest::putConference({name, "Audio", "", "view", "pres"});
    }
    fs::path tone(double hz, double seconds) {
        const auto p = dir.path / ("tone" + std::to_string(int(hz)) + ".wav");
        EXPECT_EQ(shell("sox -n -r 8000 -c 1 -b 16 " + p.string() + " synth " + std::to_string(seconds) + " sine " +
                        std::to_string(hz) + " vol 0.4"),
                  0);
        return p;
    }
    std::unique_ptr<Voice> join(std::u16string_view uname, const fs::path& capture, const fs::path& playback) {
        auto v = std::make_unique<Voice>(relay.port(), name, u"view", uname, capture, playback);
        EXPECT_TRUE(v->ui.waitFor("joined viewer Audio - Marivolte Meeting")) << v->ui.dump();
        return v;
    }
};

std::pair<int, std::string> runBot(const std::string& args) {
    FILE* out = popen((std::string(BOT_PROGRAM) + " " + args).c_str(), "r");
    std::string text;
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, out)) > 0) text.append(buf, n);
    const int status = pclose(out);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

// The best match of `window` inside `reference` (looped): normalised correlation and the
// residual after the best gain, relative to the window's energy.
struct Match {
    double correlation = 0;
    double residual = 1;
    std::size_t lag = 0;
};
Match bestMatch(std::span<const int16_t> window, std::span<const int16_t> reference) {
    Match best;
    double ww = 0;
    for (int16_t v : window) ww += double(v) * v;
    for (std::size_t lag = 0; lag < reference.size(); ++lag) {
        double wr = 0, rr = 0;
        for (std::size_t i = 0; i < window.size(); ++i) {
            const double r = reference[(lag + i) % reference.size()];
            wr += window[i] * r;
            rr += r * r;
        }
        const double c = rr > 0 && ww > 0 ? wr / std::sqrt(ww * rr) : 0;
        if (c > best.correlation) best = {c, 1 - c * c, lag};
    }
    return best;
}

}  // namespace

// A speaks a WAV made by espeak-ng through the bot; B's bot records. B's recording matches
// an independent GSM round trip (sox) of A's file.
TEST_F(AudioRelay, BotSpeechArrivesAsItsGsmRoundTrip) {
    const auto raw = dir.path / "raw.wav", speech = dir.path / "speech.wav", gsm = dir.path / "ref.gsm",
               ref = dir.path / "ref.wav", out = dir.path / "out.wav";
    ASSERT_EQ(shell("espeak-ng -w " + raw.string() + " 'Marivolte meeting, audio check, one two three.'"), 0);
    ASSERT_EQ(shell("sox " + raw.string() + " -r 8000 -c 1 -b 16 " + speech.string()), 0);
    ASSERT_EQ(shell("sox " + speech.string() + " " + gsm.string() + " && sox " + gsm.string() + " -b 16 " + ref.string()), 0);

    const std::string base = "'server=127.0.0.1:" + std::to_string(relay.port()) + ";cname=" + name + ";csid=view;uname=";
    std::pair<int, std::string> listener;
    std::thread b([&] { listener = runBot(base + "Bea' --record-audio " + out.string() + " --stay 9"); });
    const auto speaker = runBot(base + "Al' --after-members 2 --send-audio " + speech.string() + " --stay 6");
    b.join();
    ASSERT_EQ(speaker.first, 0) << speaker.second;
    ASSERT_EQ(listener.first, 0) << listener.second;
    EXPECT_NE(listener.second.find("speaking number="), std::string::npos) << listener.second;
    EXPECT_NE(listener.second.find("silent number="), std::string::npos) << listener.second;

    const auto recording = readWav(out), reference = readWav(ref);
    ASSERT_GT(reference.size(), 8000u);
    const auto first = std::find_if(recording.begin(), recording.end(), [](int16_t v) { return std::abs(v) > 300; });
    ASSERT_NE(first, recording.end()) << "nothing was heard";
    const std::size_t start = static_cast<std::size_t>(first - recording.begin()) + 4000;
    ASSERT_GT(recording.size(), start + 16000) << "less than two seconds were heard";
    // Eight stretches of 250 ms, each aligned on its own: a packet that came late under load
    // shifts what follows it, and drops leave gaps. Two GSM coders framed at different sample
    // offsets give the same speech, not the same bits: most stretches must correlate above
    // 0.8 (a residual below 36 % of the stretch's energy after the best gain).
    int matching = 0, loud = 0;
    for (std::size_t w = 0; w < 8; ++w) {
        const auto window = std::span(recording).subspan(start + w * 2000, 2000);
        double energy = 0;
        for (int16_t v : window) energy += double(v) * v;
        if (energy / 2000 < 300.0 * 300.0) continue;  // a pause in the speech
        ++loud;
        const auto m = bestMatch(window, reference);
        std::printf("stretch %zu correlation %.3f residual %.3f lag %zu\n", w, m.correlation, m.residual, m.lag);
        matching += m.correlation > 0.8;
    }
    ASSERT_GE(loud, 3) << "too little speech was heard";
    EXPECT_GE(2 * matching, loud) << matching << " of " << loud << " stretches match";
}

// Two speakers at once: two streams, mixed in the listener's file.
TEST_F(AudioRelay, TwoSpeakersAreMixed) {
    const auto low = tone(440, 3), high = tone(1000, 3), out = dir.path / "mix.wav";
    auto listener = join(u"Bea", "", out);
    auto a = join(u"Al", low, "");
    auto c = join(u"Cy", high, "");
    ASSERT_TRUE(listener->ui.waitFor("added 3:Cy")) << listener->ui.dump();
    a->controller->toggleSendAudio();
    c->controller->toggleSendAudio();
    ASSERT_TRUE(waitFor([&] { return listener->engine().speakers() == 2; })) << listener->engine().speakers();
    const uint64_t from = listener->system->playedSamples();
    // About half a second from each, then long enough for the ring to play it out.
    const uint64_t written = listener->engine().counters().written;
    ASSERT_TRUE(waitFor([&] { return listener->engine().counters().written >= written + 12 * 1280; }));
    const uint64_t played = listener->system->playedSamples();
    ASSERT_TRUE(waitFor([&] { return listener->system->playedSamples() > played + 3200; }));
    a->controller->toggleSendAudio();
    c->controller->toggleSendAudio();

    const auto mix = readWav(out);
    bool both = false;
    for (std::size_t at = from; at + 800 <= mix.size() && !both; at += 400) {
        const auto w = std::span(mix).subspan(at, 800);
        both = toneShare(w, 440) > 0.2 && toneShare(w, 1000) > 0.2;
    }
    EXPECT_TRUE(both) << "no stretch of the listener's file holds both tones";
}

// A speaker who stops loses its stream once the queue has played; speaking again makes a
// new stream; a burst larger than the ring is cut to what fits.
TEST_F(AudioRelay, SilenceExpiresTheStreamAndABurstOverfillsTheRing) {
    const auto low = tone(440, 2), out = dir.path / "b.wav";
    auto listener = join(u"Bea", "", out);
    auto a = join(u"Al", low, "");
    ASSERT_TRUE(listener->ui.waitFor("added 2:Al")) << listener->ui.dump();

    a->controller->toggleSendAudio();
    ASSERT_TRUE(waitFor([&] { return listener->engine().counters().written >= 4 * 1280; }));
    a->controller->toggleSendAudio();
    ASSERT_TRUE(waitFor([&] { return listener->engine().speakers() == 0; })) << "the stream did not expire";
    const auto quiet = listener->engine().counters();
    EXPECT_GE(quiet.streams, 1u);  // more when a packet late under load let the stream run dry

    a->controller->toggleSendAudio();
    ASSERT_TRUE(waitFor([&] { return listener->engine().counters().written >= quiet.written + 2 * 1280; }));
    a->controller->toggleSendAudio();
    EXPECT_GT(listener->engine().counters().streams, quiet.streams);
    ASSERT_TRUE(waitFor([&] { return listener->engine().speakers() == 0; }));

    // 40 packets (3.2 s of speech) at once into a 320 ms ring.
    audio::GsmState coder;
    std::array<uint8_t, audio::kBlockBytes> pcm{};
    for (std::size_t i = 0; i < pcm.size(); i += 2) pcm[i + 1] = (i / 2) % 16 < 8 ? 0x30 : 0xD0;
    audio::AudioPacket packet{};
    const auto before = listener->engine().counters();
    for (int i = 0; i < 40; ++i) {
        audio::encodeAudioPacket(coder, pcm, packet);
        ASSERT_TRUE(a->controller->sendAudioData(0, packet));
    }
    ASSERT_TRUE(waitFor([&] { return listener->engine().counters().packets >= before.packets + 40; }));
    const auto after = listener->engine().counters();
    EXPECT_EQ(after.streams, before.streams + 1);
    EXPECT_GT(after.dropped - before.dropped, 20u * 1280u);
    EXPECT_EQ((after.written - before.written) + (after.dropped - before.dropped), 40u * 1280u);
}
