// DataSender: how the media managers and the sharing hosts hand data to the relay. The
// conference controller implements it by queueing a binary frame on its connection.
// Callable from any thread; the data are copied before the call returns.
#pragma once

#include <cstdint>
#include <span>

namespace session {

inline constexpr uint8_t kAudioFrameType = 206;
inline constexpr uint8_t kVideoFrameType = 246;

class DataSender {
public:
    virtual ~DataSender() = default;
    // Each returns true when the frame was queued. Media (audio, video) may be refused while
    // the uplink is behind; other frames are refused once the session has stopped, and any
    // frame whose data exceed 16377 bytes (the relay's bound) or whose type is not binary.
    // `participant` is the destination, 0 meaning every other member.
    virtual bool sendAudioData(uint16_t participant, std::span<const uint8_t> data) = 0;
    virtual bool sendVideoData(uint16_t participant, std::span<const uint8_t> data) = 0;
    virtual bool sendTypedData(uint8_t type, uint16_t participant, std::span<const uint8_t> data) = 0;
};

}  // namespace session
