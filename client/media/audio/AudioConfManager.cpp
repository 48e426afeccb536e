/*
 * Adapts AudioEngine to the session's audio-manager interface. Start, stop and the sending switch
 * go straight to the engine, and received frames go to its receive. The engine's capture calls
 * deliver with each coded packet, which is handed to the DataSender and counted as sent or
 * refused. start also starts the engine's monitor.
 */
#include "client/media/audio/AudioConfManager.h"

#include <cstdio>
#include <cstdlib>

#include "client/session/Trace.h"
#include "platform/sound/SoundSystemChoice.h"

namespace audio {

AudioConfManager::AudioConfManager(session::DataSender& sender, std::shared_ptr<sound::SoundSystem> system,
                                   AudioNotices* notices)
    : sender_(sender), engine_(std::move(system), *this, notices) {}

AudioConfManager::~AudioConfManager() { engine_.stop(); }

std::shared_ptr<sound::SoundSystem> AudioConfManager::systemFromEnvironment() {
    std::string error;
    // The variable's value, null when it is unset, is passed to openSoundSystem.
    std::shared_ptr<sound::SoundSystem> system = sound::openSoundSystem(std::getenv(sound::kAudioEnvironment), error);
    if (!system) {
        std::fprintf(stderr, "Marivolte: %s; audio is off\n", error.c_str());
        session::trace("AudioConfManager::systemFromEnvironment " + error);
    }
    return system;
}

void AudioConfManager::start() {
    engine_.start();
    // Must follow start, because startMonitor does nothing unless start left the primary buffer
    // playing.
    engine_.startMonitor();
}

void AudioConfManager::stop() { engine_.stop(); }
void AudioConfManager::startSending() { engine_.setSending(true); }
void AudioConfManager::stopSending() { engine_.setSending(false); }

void AudioConfManager::audioReceived(uint16_t sender, std::span<const uint8_t> data) {
    // Member numbers above 32767 become negative keys in the engine.
    engine_.receive(static_cast<int16_t>(sender), data);
}

void AudioConfManager::deliver(std::span<const uint8_t> packet) {
    if (sender_.sendAudioData(0, packet)) {
        ++sent_;
    } else {
        // A refused packet is counted and traced, and is not retried.
        ++refused_;
        session::trace("AudioConfManager::deliver packet refused by the queue");
    }
}

}  // namespace audio
