/*
 * Maps a preset number to a fixed VideoPreset of three values. Only 0–4, 10, 11, 20, 30, 40 and 50
 * are defined; any other number yields none.
 */
#include "client/media/video/VideoPreset.h"

namespace media {

std::optional<VideoPreset> videoPreset(int number) {
    switch (number) {
    case 0: return VideoPreset{5, 1, 15};
    case 1: return VideoPreset{10, 1, 7};
    case 2: return VideoPreset{15, 1, 7};
    case 3: return VideoPreset{15, 1, 5};
    case 4: return VideoPreset{30, 1, 3};
    // Presets 10 and 11 repeat the values of presets 2 and 3.
    case 10: return VideoPreset{15, 1, 7};
    case 11: return VideoPreset{15, 1, 5};
    case 20: return VideoPreset{15, 2, 5};
    case 30: return VideoPreset{15, 2, 3};
    case 40: return VideoPreset{15, 2, 0};
    case 50: return VideoPreset{30, 2, 0};
    default: return std::nullopt;
    }
}

}  // namespace media
