// AudioEngine: the client's sound: the playback device with one stream per remote speaker
// (SpeakerMap), the expiry monitor that removes a stream once its speech has played, and
// the capture side (CSoundCapture).
//
// Threads: start, startMonitor, setSending and stop on the controlling (user-interface)
// thread; receive on the network receive thread; the monitor and the capture thread are the
// engine's own. The engine lock guards the speaker map and every stream's ring state.
//
// DESIGN: nothing here waits on the user: failures go to AudioNotices, which shows them on
// its own thread. Without a playback device the engine stays idle (no playback, no capture)
// and says why in a trace line; without capture it still plays what arrives.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <thread>

#include "client/media/audio/AudioNotices.h"
#include "client/media/audio/CSoundCapture.h"
#include "client/media/audio/CallBackAudio.h"
#include "client/media/audio/SpeakerMap.h"
#include "platform/sound/SoundDevice.h"

namespace audio {

class AudioEngine {
public:
    // `system` may be null (no sound at all: the engine stays idle).
    AudioEngine(std::shared_ptr<sound::SoundSystem> system, CallBackAudio& sink, AudioNotices* notices);
    ~AudioEngine();
    AudioEngine(const AudioEngine&) = delete;
    AudioEngine& operator=(const AudioEngine&) = delete;

    void start();
    void startMonitor();
    void setSending(bool on);
    void receive(int16_t participant, std::span<const uint8_t> data);
    void stop();

    bool running() const { return running_; }
    bool capturing() const { return capture_.isOpen(); }
    std::size_t speakers();
    // The write position of a speaker's stream, or -1 without one (tests and tools).
    int64_t writePosition(int16_t participant);
    // Totals since construction: packets received, speech bytes written to rings, speech
    // bytes dropped (ring full, or no stream could be made).
    struct Counters {
        uint64_t packets = 0;
        uint64_t written = 0;
        uint64_t dropped = 0;
        uint64_t streams = 0;  // playback streams made
    };
    Counters counters();
    sound::SoundSystem* system() const { return system_.get(); }

private:
    void monitor();

    std::shared_ptr<sound::SoundSystem> system_;
    AudioNotices* notices_;
    std::unique_ptr<sound::PlaybackDevice> device_;
    std::unique_ptr<sound::PrimaryBuffer> primary_;
    std::mutex lock_;  // the engine lock
    SpeakerMap speakers_;
    Counters counters_;
    std::atomic<bool> running_{false};
    std::atomic<bool> monitorRun_{false};
    std::mutex monitorMutex_;
    std::condition_variable monitorWake_;
    std::thread monitor_;
    CSoundCapture capture_;
};

}  // namespace audio
