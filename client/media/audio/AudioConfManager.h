// AudioConfManager: the controller's audio manager: owns the AudioEngine, sends each coded
// packet through the controller's DataSender as an audio frame to every other member, and
// hands received audio frames to the engine.
//
// Threads: start, stop and the sending switch on the controller's (user-interface) thread;
// audioReceived on the downlink thread; deliver on the capture thread.
#pragma once

#include <atomic>
#include <memory>

#include "client/media/audio/AudioEngine.h"
#include "client/media/audio/AudioNotices.h"
#include "client/media/audio/CallBackAudio.h"
#include "client/session/ControllerParts.h"
#include "client/session/DataSender.h"
#include "platform/sound/SoundDevice.h"

namespace audio {

class AudioConfManager : public session::AudioConfManager, public CallBackAudio {
public:
    // `system` may be null: the engine then stays idle.
    AudioConfManager(session::DataSender& sender, std::shared_ptr<sound::SoundSystem> system,
                     AudioNotices* notices = nullptr);
    ~AudioConfManager() override;

    // The backend named by MARIVOLTE_AUDIO; none (after a line on standard error saying
    // why) when the variable's value cannot be used.
    static std::shared_ptr<sound::SoundSystem> systemFromEnvironment();

    void start() override;
    void stop() override;
    void startSending() override;
    void stopSending() override;
    void audioReceived(uint16_t sender, std::span<const uint8_t> data) override;

    void deliver(std::span<const uint8_t> packet) override;

    AudioEngine& engine() { return engine_; }
    // Packets coded and handed to the sender, and those it refused (any thread).
    uint64_t packetsSent() const { return sent_; }
    uint64_t packetsRefused() const { return refused_; }

private:
    session::DataSender& sender_;
    AudioEngine engine_;
    std::atomic<uint64_t> sent_{0}, refused_{0};
};

}  // namespace audio
