// VideoPreset: the quality presets of video sending (frame rate, picture size factor k for
// k×160 by k×120 pixels, Xvid quantiser) and their lookup by preset number. Pure; any thread.
#pragma once

#include <optional>

namespace media {

struct VideoPreset {
    float frameRate = 15;
    int sizeFactor = 1;
    int quantiser = 5;
    int width() const { return sizeFactor * 160; }
    int height() const { return sizeFactor * 120; }
};

// The preset a client starts with, whatever is stored, until the options dialog is confirmed.
inline constexpr int kStartPreset = 11;

// The preset a number selects; none for numbers without an entry (which change nothing).
std::optional<VideoPreset> videoPreset(int number);

}  // namespace media
