// Speech end to end on a private PulseAudio server with null sinks: the real relay and
// database, two clients on the PulseAudio backend. A tone played into the "mic" sink is
// A's microphone (the sink's monitor is the default source); B plays to the "out" sink,
// whose monitor the test records.
#include <gtest/gtest.h>

#include <pulse/simple.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <thread>

#include "client/media/audio/AudioConfManager.h"
#include "client/session/EOController.h"
#include "client/session/tests/RecordingUi.h"
#include "platform/sound/PulseSound.h"
#include "relay/tests/RelayHarness.h"
#include "wire/Utf.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Polls every 10 ms. It returns true as soon as done() holds, and false once a failed check comes
// after the limit has passed.
template <typename F>
bool waitFor(F done, std::chrono::milliseconds limit = 30s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// Output is discarded. The result is the command's exit code, or −1 when the shell did not exit
// normally (for example, killed by a signal).
int run(const std::string& command) {
    const int status = std::system((command + " >/dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A private PulseAudio daemon, stopped with the object.
class PulseDaemon {
public:
    // The environment variables are set for the whole test process, so pactl, the clients and the
    // pa_simple helpers all reach this daemon's socket in the temporary directory.
    PulseDaemon() {
        char t[] = "/tmp/audio-pulse-XXXXXX";
        dir_ = mkdtemp(t);
        ::chmod(dir_.c_str(), 0700);
        socket_ = (dir_ / "native").string();
        setenv("HOME", dir_.c_str(), 1);
        setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
        setenv("PULSE_SERVER", ("unix:" + socket_).c_str(), 1);
        // Both null sinks run at 8 kHz mono s16le, the same format the tone player and recorder
        // ask for.
        const std::string sink = "rate=8000 channels=1 format=s16le";
        // -n skips the default startup script, so only the listed modules load. --daemonize=no
        // keeps pid_ as the daemon itself, which lets stop() kill it and wait on it directly.
        std::vector<std::string> args = {"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
                                         "--use-pid-file=no", "--disable-shm=yes", "--log-target=stderr", "--log-level=error",
                                         "-L", "module-null-sink sink_name=mic " + sink,
                                         "-L", "module-null-sink sink_name=out " + sink,
                                         "-L", "module-native-protocol-unix auth-anonymous=1 socket=" + socket_};
        // The pointers point into args' strings, which stay alive until execvp replaces the
        // child's image.
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // The daemon dies with this process, even when a test crashes.
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::execvp("pulseaudio", argv.data());
            ::_exit(127);
        }
        // Ready needs all three: the fork succeeded, pactl info succeeds within 20 s, and both
        // defaults are set. That makes "out" the playback sink and mic's monitor the capture
        // source.
        ready_ = pid_ > 0 && waitFor([&] { return run("pactl info") == 0; }, 20s) &&
                 run("pactl set-default-sink out") == 0 && run("pactl set-default-source mic.monitor") == 0;
    }
    ~PulseDaemon() {
        stop();
        fs::remove_all(dir_);
    }
    bool ready() const { return ready_; }
    // Safe to call twice: pid_ is reset to −1 after the wait, so the destructor's call after a
    // test's own stop() does nothing.
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    fs::path dir_;
    std::string socket_;
    pid_t pid_ = -1;
    bool ready_ = false;
};

// The audio manager must get a sender before the controller exists. Audio passes through once
// target is set; video and typed data are refused.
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

struct Client {
    sessiontest::RecordingUi ui;
    Forwarder forward;
    std::unique_ptr<audio::AudioConfManager> audio;
    std::unique_ptr<session::EOController> controller;
    // The controller is built after the audio manager it is given. forward.target is set only
    // after the controller exists.
    Client(uint16_t port, const std::string& cname, std::u16string_view uname) {
        audio = std::make_unique<audio::AudioConfManager>(forward, std::make_shared<sound::PulseSoundSystem>());
        session::ControllerParts parts;
        parts.audio = audio.get();
        controller = std::make_unique<session::EOController>(&ui, parts);
        forward.target = controller.get();
        controller->connection().setIdentity({wire::widen("127.0.0.1:" + std::to_string(port)), wire::utf8ToUtf16(cname),
                                              u"view", std::u16string(uname), u"direct"});
        controller->startSession();
    }
    // The session is stopped and the forwarder unhooked before the controller is destroyed, so no
    // audio reaches a deleted controller. The audio manager goes last.
    ~Client() {
        controller->stopSession();
        forward.target = nullptr;
        controller.reset();
        audio.reset();
    }
};

// Plays a tone into a sink until stopped, through PulseAudio's simple API.
class TonePlayer {
public:
    // Writes 800-sample (100 ms) blocks of an amplitude-10000 sine. n keeps counting across
    // blocks, so the phase stays continuous. The blocking write paces the loop in real time.
    TonePlayer(const char* sink, double hz) {
        thread_ = std::thread([this, sink, hz] {
            const pa_sample_spec spec{PA_SAMPLE_S16LE, 8000, 1};
            pa_simple* s = pa_simple_new(nullptr, "tone", PA_STREAM_PLAYBACK, sink, "tone", &spec, nullptr, nullptr, nullptr);
            // If the server cannot be reached the thread just ends; the destructor's join still
            // returns.
            if (!s) return;
            std::vector<int16_t> block(800);
            uint64_t n = 0;
            while (!stop_) {
                for (auto& v : block) v = static_cast<int16_t>(10000 * std::sin(2 * std::numbers::pi * hz * double(n++) / 8000));
                if (pa_simple_write(s, block.data(), block.size() * 2, nullptr) < 0) break;
            }
            pa_simple_free(s);
        });
    }
    // stop_ is checked only between blocks, so the join can wait for one write to finish.
    ~TonePlayer() {
        stop_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Blocks until exactly `samples` samples are read (8000 is one second). Any failure returns an
// empty vector, which the caller's size check catches.
std::vector<int16_t> record(const char* source, std::size_t samples) {
    const pa_sample_spec spec{PA_SAMPLE_S16LE, 8000, 1};
    pa_simple* s = pa_simple_new(nullptr, "recorder", PA_STREAM_RECORD, source, "monitor", &spec, nullptr, nullptr, nullptr);
    if (!s) return {};
    std::vector<int16_t> out(samples);
    const bool ok = pa_simple_read(s, out.data(), out.size() * 2, nullptr) == 0;
    pa_simple_free(s);
    return ok ? out : std::vector<int16_t>{};
}

// Goertzel power without normalisation, so it is only meaningful when comparing frequencies over
// the same window.
double power(std::span<const int16_t> x, double hz) {
    const double c = 2 * std::cos(2 * std::numbers::pi * hz / 8000);
    double s1 = 0, s2 = 0;
    for (int16_t v : x) {
        const double s = v + c * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    return s1 * s1 + s2 * s2 - c * s1 * s2;
}

// The daemon is constructed before the relay, so PULSE_SERVER is set before any client opens
// audio.
struct PulseRelay : ::testing::Test {
    PulseDaemon pulse;
    relaytest::RelayProcess relay;
    std::string name = relaytest::uniqueName("pulse");
    void SetUp() override {
        ASSERT_TRUE(pulse.ready()) << "the private PulseAudio server did not start";
        ASSERT_TRUE(relay.waitListening()) << relay.err();
        relaytest::putConference({name, "Pulse", "", "view", "pres"});
    }
};

}  // namespace

TEST_F(PulseRelay, AToneFromTheMicrophoneIsHeardAtItsPitch) {
    TonePlayer mic("mic", 440);
    Client b(relay.port(), name, u"Bea");
    // B joins first, so "added 2:Al" in B's log shows that A has joined.
    ASSERT_TRUE(b.ui.waitFor("members 1:Bea")) << b.ui.dump();
    Client a(relay.port(), name, u"Al");
    ASSERT_TRUE(b.ui.waitFor("added 2:Al")) << b.ui.dump();
    ASSERT_TRUE(a.audio->engine().capturing());
    ASSERT_TRUE(b.audio->engine().running());
    a.controller->toggleSendAudio();
    // 4 × 1280 bytes written into B's ring means audio made the whole path. On timeout, the
    // message adds send/receive counters and the server's sink state.
    ASSERT_TRUE(waitFor([&] { return b.audio->engine().counters().written >= 4 * 1280; }))
        << "A sent " << a.audio->packetsSent() << " refused " << a.audio->packetsRefused() << "; B received "
        << b.audio->engine().counters().packets << " wrote " << b.audio->engine().counters().written << "\n"
        << [] {
               std::string text;
               FILE* f = popen("pactl list sinks 2>&1 | grep -E 'Name:|State|Latency'; pactl list sink-inputs 2>&1 | grep -E 'Sink Input|Sink:|media.name'", "r");
               char buf[512];
               while (f && fgets(buf, sizeof buf, f)) text += buf;
               if (f) pclose(f);
               return text;
           }();

    const auto heard = record("out.monitor", 8000);
    ASSERT_EQ(heard.size(), 8000u);
    double bestHz = 0, best = 0;
    // The scan covers 100–2000 Hz in 10 Hz steps, so the 20 Hz tolerance allows two steps either
    // side of 440.
    for (double hz = 100; hz <= 2000; hz += 10)
        if (double p = power(heard, hz); p > best) best = p, bestHz = hz;
    EXPECT_NEAR(bestHz, 440, 20);
    a.controller->toggleSendAudio();
}

TEST_F(PulseRelay, AServerThatGoesAwayNeitherHangsNorCrashesTheClient) {
    TonePlayer mic("mic", 440);
    Client b(relay.port(), name, u"Bea");
    ASSERT_TRUE(b.ui.waitFor("members 1:Bea")) << b.ui.dump();
    Client a(relay.port(), name, u"Al");
    ASSERT_TRUE(b.ui.waitFor("added 2:Al")) << b.ui.dump();
    a.controller->toggleSendAudio();
    ASSERT_TRUE(waitFor([&] { return b.audio->engine().counters().packets >= 3; }));
    pulse.stop();
    // Packets that still arrive fill the frozen ring and are dropped; the session goes on.
    a.audio->engine().receive(7, std::vector<uint8_t>(134, 0xD0));
    // A chat round trip from B to A shows the session still works after the sound server vanished.
    b.controller->sendChat(u"still here");
    EXPECT_TRUE(a.ui.waitFor("chat Bea: still here")) << a.ui.dump();
    a.controller->toggleSendAudio();
}

TEST(PulseMissing, WithoutAServerTheEngineStaysIdle) {
    // The server path does not exist, so every PulseAudio connection in this process fails.
    setenv("PULSE_SERVER", "unix:/nonexistent/marivolte-no-pulse", 1);
    // Counts captured packets that would be sent.
    struct NoSink : audio::CallBackAudio {
        int packets = 0;
        void deliver(std::span<const uint8_t>) override { ++packets; }
    } sink;
    audio::AudioEngine engine(std::make_shared<sound::PulseSoundSystem>(), sink, nullptr);
    engine.start();
    engine.startMonitor();
    EXPECT_FALSE(engine.running());
    EXPECT_FALSE(engine.capturing());
    // Sending and a received packet must neither crash nor create a speaker stream while playback
    // is down.
    engine.setSending(true);
    engine.receive(3, std::vector<uint8_t>(134, 0xD0));
    EXPECT_EQ(engine.speakers(), 0u);
    engine.stop();
}
