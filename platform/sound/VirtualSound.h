// VirtualSoundSystem: a sound device for machines without one. A clock thread ticks every
// 10 ms; each tick takes 80 samples of the capture WAV (looping; silence without a file)
// into the capture ring while capture runs, signals the notification positions it passed,
// and mixes 80 samples of every playing ring into the playback WAV (silence when nothing
// plays), whose header is rewritten after each tick. Play cursors move between ticks with
// the clock, as a sound card's do.
//
// Both timelines start at startTime(): capture-file sample j is "spoken" at
// startTime() + j/8000 s and playback-file sample i is "heard" at startTime() + i/8000 s.
// Threads: any; one mutex guards the rings and the files.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "platform/sound/SoundDevice.h"

namespace sound {

struct VirtualSoundConfig {
    std::string capturePath;   // empty: the capture ring records silence
    std::string playbackPath;  // empty: the mix is discarded
};

class VirtualSoundSystem : public SoundSystem {
public:
    // None, with `error` set, when the capture file cannot be read or the playback file made.
    static std::unique_ptr<VirtualSoundSystem> open(const VirtualSoundConfig& config, std::string& error);
    ~VirtualSoundSystem() override;

    std::string_view name() const override { return "virtual"; }
    SoundResult createDevice(std::unique_ptr<PlaybackDevice>& out) override;
    SoundResult createFullDuplex(uint32_t captureBytes, uint32_t renderBytes,
                                 std::unique_ptr<CaptureBuffer>& out) override;

    std::chrono::steady_clock::time_point startTime() const;
    // Samples written to the playback file so far.
    uint64_t playedSamples() const;
    // Marks every playback buffer lost; while `deviceAway`, restore keeps failing.
    void loseBuffers(bool deviceAway);

    struct Core;

private:
    VirtualSoundSystem() = default;
    std::shared_ptr<Core> core_;
};

}  // namespace sound
