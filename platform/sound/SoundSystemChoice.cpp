/*
 * Maps the environment value to a backend: null, empty or "pulse" gives PulseAudio, "virtual:A:B"
 * opens the virtual device on the two paths, and anything else is refused with a message naming
 * the accepted forms.
 */
#include "platform/sound/SoundSystemChoice.h"

#include <string_view>

#include "platform/sound/PulseSound.h"
#include "platform/sound/VirtualSound.h"

namespace sound {

std::unique_ptr<SoundSystem> openSoundSystem(const char* value, std::string& error) {
    const std::string_view v = value ? value : "";
    if (v.empty() || v == "pulse") return std::make_unique<PulseSoundSystem>();
    constexpr std::string_view kVirtual = "virtual:";
    if (v.starts_with(kVirtual)) {
        const std::string_view rest = v.substr(kVirtual.size());
        // Splitting at the first colon means "virtual::" gives two empty paths (silence in, mix
        // discarded), and only the playback path may itself contain colons.
        const auto colon = rest.find(':');
        if (colon == std::string_view::npos) {
            error = "MARIVOLTE_AUDIO: expected virtual:CAPTURE.wav:PLAYBACK.wav";
            return nullptr;
        }
        std::string why;
        auto system = VirtualSoundSystem::open({std::string(rest.substr(0, colon)), std::string(rest.substr(colon + 1))}, why);
        // The virtual device's own reason is prefixed with the variable name; on success `error`
        // is left as it was.
        if (!system) error = "MARIVOLTE_AUDIO: " + why;
        return system;
    }
    error = "MARIVOLTE_AUDIO: unknown value \"" + std::string(v) + "\" (use pulse or virtual:CAPTURE.wav:PLAYBACK.wav)";
    return nullptr;
}

}  // namespace sound
