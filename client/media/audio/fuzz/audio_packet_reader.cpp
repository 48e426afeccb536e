// Fuzz target: audio frames from the network, as the engine receives them: the first byte
// picks the sender, the rest is the packet. Each input goes through the packet decoder
// alone and through a live engine on the virtual device (streams, rings, expiry).
#include <cstddef>
#include <cstdint>
#include <span>

#include "client/media/audio/AudioEngine.h"
#include "platform/sound/VirtualSound.h"

namespace {

struct NoSink : audio::CallBackAudio {
    void deliver(std::span<const uint8_t>) override {}
};

audio::AudioEngine& engine() {
    static NoSink sink;
    static audio::AudioEngine* e = [] {
        std::string error;
        std::shared_ptr<sound::SoundSystem> system = sound::VirtualSoundSystem::open({}, error);
        auto* made = new audio::AudioEngine(system, sink, nullptr);
        made->start();
        made->startMonitor();
        return made;
    }();
    return *e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::span<const uint8_t> packet(data + 1, size - 1);
    static audio::GsmState decoder;
    std::array<uint8_t, audio::kBlockBytes> pcm{};
    const std::size_t bytes = audio::decodeAudioPacket(decoder, packet, pcm);
    if (bytes > pcm.size() || bytes % 2) __builtin_trap();
    engine().receive(static_cast<int16_t>(data[0] % 4), packet);
    return 0;
}
