// CallBackVideo: where the video capture thread delivers each finished packet (header and
// Xvid data). Called on the capture thread; the bytes are valid during the call only.
#pragma once

#include <cstdint>
#include <span>

namespace media {

class CallBackVideo {
public:
    virtual ~CallBackVideo() = default;
    virtual void deliver(std::span<const uint8_t> packet) = 0;
};

}  // namespace media
