// openSoundSystem: the sound backend named by the value of MARIVOLTE_AUDIO. Unset, empty or
// "pulse" is PulseAudio; "virtual:CAPTURE.wav:PLAYBACK.wav" is the virtual device (the first
// colon after "virtual:" separates the two paths; an empty path means silence in, or the
// mix discarded). Any thread.
#pragma once

#include <memory>
#include <string>

#include "platform/sound/SoundDevice.h"

namespace sound {

inline constexpr const char* kAudioEnvironment = "MARIVOLTE_AUDIO";

// None, with `error` set to a sentence for the user, when the value is not understood or
// the virtual device's files cannot be used.
std::unique_ptr<SoundSystem> openSoundSystem(const char* value, std::string& error);

}  // namespace sound
