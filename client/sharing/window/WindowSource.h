// WindowSource: what the window-sharing host needs of the shared window and the screen:
// whether the window is shown and its application in front, its rectangle on the screen,
// and a grab of a screen area. X11WindowSource is the real one (its own X connection, made
// and used on the host thread only).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "client/sharing/rfb/PixelFormat.h"
#include "client/sharing/rfb/Rect.h"

namespace windowshare {

class WindowSource {
public:
    struct State {
        bool visible = false;  // mapped, with every ancestor
        bool inFront = false;  // its top-level window is the active (or focused) one
        std::optional<rfb::Rect> rect;  // in screen coordinates; none when it cannot be read
    };
    virtual ~WindowSource() = default;
    virtual rfb::Rect screen() const = 0;
    virtual rfb::PixelFormat format() const = 0;
    virtual State state() = 0;
    // Copies the screen area (inside screen()) into dest, a screen-sized buffer in format().
    virtual bool grab(const rfb::Rect& area, std::uint8_t* dest, int destBytesPerRow) = 0;
};

// None when the display cannot be opened or its visual is not 24/32-bit true colour.
std::unique_ptr<WindowSource> openX11WindowSource(unsigned long window);

}  // namespace windowshare
