// CallBackAudio: where the capture thread delivers each coded packet. Called on the capture
// thread; the bytes are valid during the call only.
#pragma once

#include <cstdint>
#include <span>

namespace audio {

class CallBackAudio {
public:
    virtual ~CallBackAudio() = default;
    virtual void deliver(std::span<const uint8_t> packet) = 0;
};

}  // namespace audio
