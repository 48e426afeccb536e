// AudioNotices: what the audio engine tells the user interface: message boxes of its failure
// table, and which speakers have a live playback stream. Called on the engine's threads (the
// capture thread, the expiry monitor, the network receive thread, the caller of start); an
// implementation hands each call to its own thread and returns at once.
#pragma once

#include <cstdint>
#include <string_view>

namespace audio {

class AudioNotices {
public:
    virtual ~AudioNotices() = default;
    virtual void audioMessage(std::string_view text, std::string_view caption, bool errorIcon) = 0;
    virtual void speakingChanged(uint16_t /*participant*/, bool /*speaking*/) {}
};

// The fixed texts and captions.
inline constexpr std::string_view kCreateFailedText = "DirectSound Create() Failed.";
inline constexpr std::string_view kErrorCaption = "Error";
inline constexpr std::string_view kQueryInterfaceCaption = "QueryInterface ERROR";
inline constexpr std::string_view kSetPositionsCaption = "SetNotificationPositions ERROR";
inline constexpr std::string_view kCaptureInitText = "Failed to initialize(1) the audio capture device";
inline constexpr std::string_view kCaptureInitCaption = "ERROR";
inline constexpr std::string_view kNotificationsText = "Error handling DirectSound notifications.";

}  // namespace audio
