// SpeakerMap: the playback stream of every participant currently heard, by participant
// number. Guarded by the engine lock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "client/media/audio/CCodedSound.h"

namespace audio {

using SpeakerMap = std::map<int16_t, std::unique_ptr<CCodedSound>>;

}  // namespace audio
