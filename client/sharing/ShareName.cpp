/*
 * Builds the desktop share name from the computer name and a display number, and reads back
 * whether a name has that form.
 */
#include "client/sharing/ShareName.h"

namespace sharing {

std::u16string desktopShareName(std::u16string_view computer, std::string_view display) {
    std::u16string number;
    const std::size_t colon = display.rfind(':');
    if (colon != std::string_view::npos)
        for (std::size_t i = colon + 1; i < display.size() && display[i] >= '0' && display[i] <= '9'; ++i)
            number.push_back(static_cast<char16_t>(display[i]));
    // A missing number, or one longer than five digits, becomes 0.
    if (number.empty() || number.size() > 5) number = u"0";
    // With display ":10.0" the number is "10", so at most 13 computer characters stay, 16 in all
    // with the colon.
    std::u16string name(computer.substr(0, kMaxDesktopNameChars - 1 - number.size()));
    if (name.empty()) name = u"QVWP";
    return name + u':' + number;
}

SharedSurface surfaceFromName(std::u16string_view name) {
    const std::size_t colon = name.rfind(u':');
    // No colon, a colon first or a colon last means either no computer part or no number.
    if (colon == std::u16string_view::npos || colon == 0 || colon + 1 == name.size()) return SharedSurface::Unknown;
    for (std::size_t i = colon + 1; i < name.size(); ++i)
        if (name[i] < u'0' || name[i] > u'9') return SharedSurface::Unknown;
    return SharedSurface::Desktop;
}

}  // namespace sharing
