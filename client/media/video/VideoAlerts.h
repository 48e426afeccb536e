// VideoAlerts: the message boxes of the video parts, with their fixed texts. The user
// interface implements it; the video threads call it and it must return at once.
#pragma once

#include <string_view>

namespace media {

inline constexpr std::u16string_view kAlertCaption = u"Quorventis Halvexora";
inline constexpr std::u16string_view kEncoderFailedText = u"encoder failed to initialize.";
inline constexpr std::u16string_view kDecoderFailedText = u"decoder failed to initialize.";
inline constexpr std::u16string_view kAllocationFailedText = u"Failed to allocate memory!";

class VideoAlerts {
public:
    virtual ~VideoAlerts() = default;
    virtual void alert(std::u16string_view text, std::u16string_view caption) = 0;
};

}  // namespace media
