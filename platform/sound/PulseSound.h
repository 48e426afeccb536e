// PulseSoundSystem: the sound layer on a PulseAudio server (also PipeWire's), default devices
// only. Playback is one stream at 8000 Hz mono s16 fed by a mixer of every playing ring: the
// server asks for data, the mixer takes it from each ring at that ring's write cursor, and a
// ring's play cursor trails its write cursor by what the server reports still queued, so
// cursors follow what was actually played. One stream, not one per speaker, because the
// mixer then costs nothing per speaker on the server, new speakers need no stream set-up on
// the network thread, and every ring shares one measured latency. Capture is one record
// stream (corked while capture is stopped) feeding the capture ring and its notification
// positions. Latency targets are 40 ms for playback and 20 ms fragments for capture.
//
// The server is contacted by createDevice; a missing server is NoDriver. A server that goes
// away later freezes the cursors and the capture (calls fail, nothing waits for it).
// Threads: any; PulseAudio's own mainloop thread runs the callbacks.
#pragma once

#include <memory>

#include "platform/sound/SoundDevice.h"

namespace sound {

class PulseSoundSystem : public SoundSystem {
public:
    PulseSoundSystem();
    ~PulseSoundSystem() override;

    std::string_view name() const override { return "pulse"; }
    SoundResult createDevice(std::unique_ptr<PlaybackDevice>& out) override;
    SoundResult createFullDuplex(uint32_t captureBytes, uint32_t renderBytes,
                                 std::unique_ptr<CaptureBuffer>& out) override;

    struct Core;

private:
    std::shared_ptr<Core> core_;
};

}  // namespace sound
