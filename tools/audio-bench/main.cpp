// audio-bench: figures for the audio path.
//   latency: A's virtual microphone plays a click every 600 ms; A sends through the real
//     relay to B, whose virtual speaker writes a WAV; each click's delay is the time from
//     its first sample in A's input to its onset in B's output (both devices run on the
//     same monotonic clock). Prints p50, p95 and max, twice: with A sending throughout (one
//     stream at B, whose offset is fixed when it starts), and with A turning "Send Audio" on
//     200 ms before each click and off 300 ms after it (clicks 1.2 s apart, so every click
//     starts a new stream at B).
//   cpu: process CPU time per second of wall time for a receiver of 1 and 10 speakers
//     (packets every 80 ms each, decoded into rings, mixed by the virtual device) and for a
//     sender (capture, coding); and the codec alone per 80 ms packet, with sox's GSM round
//     trip of the same speech for comparison.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "client/media/audio/AudioConfManager.h"
#include "client/session/EOController.h"
#include "client/session/tests/RecordingUi.h"
#include "platform/sound/VirtualSound.h"
#include "platform/sound/WavFile.h"
#include "relay/tests/RelayHarness.h"
#include "wire/Utf.h"
#include "version/Version.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

const char* kUsage = R"(usage: audio-bench [latency|cpu|all] [--clicks N] [--seconds S]

latency   mouth-to-ear delay of N clicks (default 50) through the relay on the virtual device
cpu       CPU of a receiver with 1 and 10 speakers and of a sender, S seconds each (default 5)
all       both (default)
Needs the conference database (MARIVOLTE_DB_PORT, default 7781) for latency.
)";

// Lets the AudioConfManager be built before the controller it must send through exists: audio goes
// to `target` once set and is refused (false) while it is null; video and typed data are always
// refused.
class Forwarder : public session::DataSender {
public:
    std::atomic<session::DataSender*> target{nullptr};
    bool sendAudioData(uint16_t p, std::span<const uint8_t> d) override {
        // Loaded once, so the pointer checked is the same one called even if the destructor clears
        // `target` meanwhile.
        auto* t = target.load();
        return t && t->sendAudioData(p, d);
    }
    bool sendVideoData(uint16_t, std::span<const uint8_t>) override { return false; }
    bool sendTypedData(uint8_t, uint16_t, std::span<const uint8_t>) override { return false; }
};

// One participant on its own virtual sound system, with a capture file and a playback file;
// members are built in declaration order and the constructor wires them system, audio, controller,
// then `forward.target`.
struct Voice {
    sessiontest::RecordingUi ui;
    Forwarder forward;
    std::shared_ptr<sound::VirtualSoundSystem> system;
    std::unique_ptr<audio::AudioConfManager> audio;
    std::unique_ptr<session::EOController> controller;
    Voice(uint16_t port, const std::string& cname, std::u16string_view uname, const std::string& capture,
          const std::string& playback) {
        std::string error;
        // A failure here ends the whole benchmark with exit code 1.
        system = sound::VirtualSoundSystem::open({capture, playback}, error);
        if (!system) {
            std::fprintf(stderr, "audio-bench: %s\n", error.c_str());
            std::exit(1);
        }
        audio = std::make_unique<audio::AudioConfManager>(forward, system);
        session::ControllerParts parts;
        parts.audio = audio.get();
        controller = std::make_unique<session::EOController>(&ui, parts);
        // Only from here does audio from AudioConfManager reach the session; anything sent earlier
        // is dropped by Forwarder.
        forward.target = controller.get();
        controller->connection().setIdentity({wire::widen("127.0.0.1:" + std::to_string(port)), wire::utf8ToUtf16(cname),
                                              u"view", std::u16string(uname), u"direct"});
        controller->startSession();
    }
    // Teardown order matters: the session stops first, `target` is cleared so no audio reaches a
    // controller being destroyed, and the controller goes before `audio` because it holds the raw
    // `audio.get()` pointer.
    ~Voice() {
        controller->stopSession();
        forward.target = nullptr;
        controller.reset();
        audio.reset();
    }
};

// Any open or append failure ends the process with exit code 1.
void writeWav(const fs::path& p, const std::vector<int16_t>& samples) {
    sound::WavWriter w;
    std::string error;
    if (!w.open(p.string(), error) || !w.append(samples)) {
        std::fprintf(stderr, "audio-bench: %s\n", error.c_str());
        std::exit(1);
    }
}

// Nearest rank with rounding on a sorted copy: for 50 values and q = 0.95 the index is 0.95 * 49 +
// 0.5 = 47.05, so v[47]; latency only calls it after checking `delays` is non-empty.
double percentile(std::vector<double> v, double q) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(q * (v.size() - 1) + 0.5))];
}

int latency(int clicks, bool restart) {
    const std::size_t kPeriod = restart ? 9600 : 4800;  // 1.2 s or 600 ms
    const fs::path dir = fs::temp_directory_path() / ("audio-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    // One click at the start of each period, clicks + 2 periods long; 40 samples at 8000 Hz is the
    // 5 ms burst.
    std::vector<int16_t> input(kPeriod * static_cast<std::size_t>(clicks + 2), 0);
    for (int k = 0; k < clicks + 2; ++k)
        for (std::size_t i = 0; i < 40; ++i)  // a 5 ms burst at 1 kHz
            input[k * kPeriod + i] = static_cast<int16_t>(20000 * std::sin(2 * std::numbers::pi * 1000 * double(i) / 8000));
    writeWav(dir / "clicks.wav", input);

    // Returns 1 when the relay never listens; the conference put below needs the database named in
    // the usage text.
    relaytest::RelayProcess relay;
    if (!relay.waitListening()) return std::fprintf(stderr, "the relay did not start: %s\n", relay.err().c_str()), 1;
    const std::string name = relaytest::uniqueName("audio-latency");
    relaytest::putConference({name, "Latency", "", "view", "pres"});
    std::vector<double> delays;
    {
        // B only plays, into heard.wav, and joins first so it is present before A starts; A only
        // captures clicks.wav.
        Voice b(relay.port(), name, u"Bea", "", (dir / "heard.wav").string());
        if (!b.ui.waitFor("joined viewer Latency - Marivolte Meeting")) return std::fprintf(stderr, "B did not join\n"), 1;
        Voice a(relay.port(), name, u"Al", (dir / "clicks.wav").string(), "");
        // Sending starts only once B has seen A, so the first clicks are not lost to joining.
        if (!b.ui.waitFor("added 2:Al")) return std::fprintf(stderr, "A did not join\n"), 1;
        const auto sendStart = Clock::now();
        if (!restart) {
            a.controller->toggleSendAudio();
            // Sending stays on for clicks + 1 periods of 600 ms, e.g. 30.6 s for 50 clicks.
            std::this_thread::sleep_for(std::chrono::milliseconds(600 * (clicks + 1)));
            a.controller->toggleSendAudio();
        } else {
            // Click k is spoken at startTime + k * 1.2 s on A's device.
            const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(double(kPeriod) / 8000));
            // Click k sits at startTime + k * period on A's device; this skips to the first click
            // whose switch-on time, 200 ms earlier, is not already past.
            auto click = a.system->startTime() + period;
            while (click - 200ms < sendStart) click += period;
            for (int k = 0; k < clicks; ++k, click += period) {
                // On 200 ms before the click, off 300 ms after it, so each click opens a fresh
                // stream at B.
                std::this_thread::sleep_until(click - 200ms);
                a.controller->toggleSendAudio();
                std::this_thread::sleep_until(click + 300ms);
                a.controller->toggleSendAudio();
            }
        }
        // Grace time so the last click's audio reaches B's file before it is read.
        std::this_thread::sleep_for(500ms);
        // Shifts B's sample times onto A's timeline, since both devices use the same monotonic
        // clock.
        const double offset = std::chrono::duration<double>(b.system->startTime() - a.system->startTime()).count();
        // Clicks spoken before sending could have been on for 200 ms are not counted.
        const double first = std::chrono::duration<double>(sendStart - a.system->startTime()).count() + 0.2;
        std::string error;
        auto heard = sound::readSpeechWav((dir / "heard.wav").string(), error);
        if (!heard) return std::fprintf(stderr, "audio-bench: %s\n", error.c_str()), 1;
        // Onsets: the first sample over a threshold after at least 300 ms of quiet.
        std::size_t quiet = 2400;
        // `quiet` starts at 2400 (300 ms at 8000 Hz), so a click at the very first sample still
        // counts as an onset.
        for (std::size_t i = 0; i < heard->size(); ++i) {
            if (std::abs((*heard)[i]) > 4000 && quiet >= 2400) {
                const double t = offset + double(i) / 8000;  // on A's timeline
                // Example with a 600 ms period: an onset at t = 3.05 s gives index floor(3.05 *
                // 8000 / 4800) = 5, spoken = 3.0 s, delay 50 ms; an onset at 3.005 s is under 10
                // ms past 3.0 s and is taken as the click at 2.4 s, delay 605 ms.
                const double clickIndex = std::floor(t * 8000 / kPeriod);
                double spoken = clickIndex * kPeriod / 8000;
                if (t - spoken < 0.01) spoken -= double(kPeriod) / 8000;  // belongs to the click before
                if (spoken >= first) delays.push_back((t - spoken) * 1000);
                quiet = 0;
            } else if (std::abs((*heard)[i]) > 4000) {
                quiet = 0;
            } else {
                ++quiet;
            }
        }
    }
    fs::remove_all(dir);
    // Returns 1 when no onset after `first` was found.
    if (delays.empty()) return std::fprintf(stderr, "no click was heard\n"), 1;
    std::printf("latency %s clicks=%zu p50=%.1f ms p95=%.1f ms max=%.1f ms\n",
                restart ? "new-stream-per-click" : "continuous", delays.size(), percentile(delays, 0.5),
                percentile(delays, 0.95), *std::max_element(delays.begin(), delays.end()));
    return 0;
}

// User plus system CPU of the whole process, all threads included.
double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Counts packets handed to it and discards their bytes.
struct NoSink : audio::CallBackAudio {
    std::atomic<int> packets{0};
    void deliver(std::span<const uint8_t>) override { ++packets; }
};

// A 180 Hz tone swelling at 3 Hz plus a 1250 Hz tone; the peak is 6000 * 1.0 + 2000 = 8000, well
// inside int16.
std::vector<int16_t> speechLike(std::size_t samples) {
    std::vector<int16_t> s(samples);
    for (std::size_t i = 0; i < samples; ++i) {
        const double t = double(i) / 8000;
        s[i] = static_cast<int16_t>(6000 * std::sin(2 * std::numbers::pi * 180 * t) * (0.6 + 0.4 * std::sin(2 * std::numbers::pi * 3 * t)) +
                                    2000 * std::sin(2 * std::numbers::pi * 1250 * t));
    }
    return s;
}

// Process CPU per wall second while `speakers` streams arrive in real time.
double receiverCpu(int speakers, double seconds) {
    std::string error;
    // No capture or playback file is given, and the error text is not checked.
    std::shared_ptr<sound::SoundSystem> system = sound::VirtualSoundSystem::open({}, error);
    NoSink sink;
    audio::AudioEngine engine(system, sink, nullptr);
    engine.start();
    engine.startMonitor();
    // Sixteen blocks are encoded once up front so the timed loop measures receiving only.
    const auto pcm = speechLike(audio::kBlockSamples * 16);
    audio::GsmState coder;
    std::vector<audio::AudioPacket> packets(16);
    for (std::size_t i = 0; i < packets.size(); ++i) {
        std::array<uint8_t, audio::kBlockBytes> block;
        // Copies kBlockBytes bytes starting at sample i * kBlockSamples.
        std::memcpy(block.data(), pcm.data() + i * audio::kBlockSamples, block.size());
        audio::encodeAudioPacket(coder, block, packets[i]);
    }
    const double cpu0 = cpuSeconds();
    const auto start = Clock::now();
    auto next = start;
    // Each round hands one packet to every speaker id 1..speakers; with 0 speakers nothing is
    // received and only the engine runs.
    for (int n = 0; Clock::now() - start < std::chrono::duration<double>(seconds); ++n) {
        for (int s = 1; s <= speakers; ++s) engine.receive(static_cast<int16_t>(s), packets[n % packets.size()]);
        // `next` advances by a fixed 80 ms from `start`, so late wake-ups do not add up to drift.
        next += 80ms;
        std::this_thread::sleep_until(next);
    }
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = cpuSeconds() - cpu0;
    engine.stop();
    // E.g. 0.05 s of CPU over 5 s of wall time is 0.01, printed as 1.00% of a core.
    return cpu / wall;
}

// Captures 3 s of speech-like audio from a temporary WAV with sending on; `packets` receives how
// many coded packets reached the sink.
double senderCpu(double seconds, int& packets) {
    const fs::path p = fs::temp_directory_path() / ("audio-bench-speech-" + std::to_string(getpid()) + ".wav");
    writeWav(p, speechLike(8000 * 3));
    std::string error;
    std::shared_ptr<sound::SoundSystem> system = sound::VirtualSoundSystem::open({p.string(), ""}, error);
    fs::remove(p);
    NoSink sink;
    audio::AudioEngine engine(system, sink, nullptr);
    engine.start();
    engine.setSending(true);
    const double cpu0 = cpuSeconds();
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = cpuSeconds() - cpu0;
    engine.stop();
    packets = sink.packets;
    return cpu / wall;
}

// Our coder and decoder alone on 10 s of speech-like signal; sox's GSM round trip of the same file.
void codecFigures() {
    const auto pcm = speechLike(8000 * 10);
    audio::GsmState coder, decoder;
    audio::AudioPacket packet;
    std::array<uint8_t, audio::kBlockBytes> block, out;
    // 10 s at 8000 Hz is 80000 samples, cut into whole blocks.
    const std::size_t blocks = pcm.size() / audio::kBlockSamples;
    auto t0 = Clock::now();
    // Ten passes over the signal; the time per packet is the total divided by 10 * blocks.
    for (int round = 0; round < 10; ++round)
        for (std::size_t b = 0; b < blocks; ++b) {
            std::memcpy(block.data(), pcm.data() + b * audio::kBlockSamples, block.size());
            audio::encodeAudioPacket(coder, block, packet);
        }
    const double encodeUs = std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / double(10 * blocks);
    t0 = Clock::now();
    for (int round = 0; round < 10; ++round)
        for (std::size_t b = 0; b < blocks; ++b) audio::decodeAudioPacket(decoder, packet, out);
    const double decodeUs = std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / double(10 * blocks);
    std::printf("codec encode=%.1f us/packet decode=%.1f us/packet (a packet is 80 ms of speech)\n", encodeUs, decodeUs);

    const fs::path dir = fs::temp_directory_path() / ("audio-bench-sox-" + std::to_string(getpid()));
    fs::create_directories(dir);
    writeWav(dir / "in.wav", pcm);
    const std::string cmd = "sox " + (dir / "in.wav").string() + " " + (dir / "x.gsm").string() + " && sox " +
                            (dir / "x.gsm").string() + " -b 16 " + (dir / "out.wav").string();
    rusage before{}, after{};
    // sox's cost is the difference in CPU of waited-for children around std::system, so shell and
    // sox start-up are included.
    getrusage(RUSAGE_CHILDREN, &before);
    const int rc = std::system(cmd.c_str());
    getrusage(RUSAGE_CHILDREN, &after);
    fs::remove_all(dir);
    // Any non-zero status is reported as sox not being available.
    if (rc != 0) {
        std::printf("sox: not available\n");
        return;
    }
    auto secs = [](const rusage& u) {
        return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    };
    // One pass over the file, so CPU per packet is divided by `blocks` alone.
    const double soxUs = (secs(after) - secs(before)) * 1e6 / double(blocks);
    std::printf("sox gsm round trip=%.1f us/packet (process CPU, start-up included); ours=%.1f us/packet; sox/ours=%.2f\n",
                soxUs, encodeUs + decodeUs, soxUs / (encodeUs + decodeUs));
}

}  // namespace

int main(int argc, char** argv) {
    // Returns at once when the version was asked for.
    if (marivolte::versionRequested(argc, argv, "audio-bench")) return 0;
    std::string mode = "all";
    int clicks = 50;
    double seconds = 5;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") return std::fputs(kUsage, stdout), 0;
        // The last mode word given wins.
        if (a == "latency" || a == "cpu" || a == "all") mode = a;
        else if (a == "--clicks" && i + 1 < argc && (clicks = std::atoi(argv[++i])) > 0) {
        } else if (a == "--seconds" && i + 1 < argc && (seconds = std::atof(argv[++i])) > 0) {
        } else {
            // Reached for unknown words and for --clicks or --seconds without a positive value;
            // exits with 2.
            std::fprintf(stderr, "audio-bench: bad argument %s\n%s", a.c_str(), kUsage);
            return 2;
        }
    }
    // CPU figures run first; the three receiver cases each last `seconds`.
    if (mode == "cpu" || mode == "all") {
        std::printf("receiver cpu speakers=1: %.2f%% of a core\n", 100 * receiverCpu(1, seconds));
        std::printf("receiver cpu speakers=10: %.2f%% of a core\n", 100 * receiverCpu(10, seconds));
        std::printf("receiver cpu speakers=0 (device clock only): %.2f%% of a core\n", 100 * receiverCpu(0, seconds));
        int packets = 0;
        const double sender = senderCpu(seconds, packets);
        std::printf("sender cpu: %.2f%% of a core (%d packets)\n", 100 * sender, packets);
        codecFigures();
    }
    if (mode == "latency" || mode == "all") {
        // The restart run happens only if the continuous run succeeded; its status is the
        // program's.
        if (const int rc = latency(clicks, false); rc != 0) return rc;
        return latency(clicks, true);
    }
    return 0;
}
