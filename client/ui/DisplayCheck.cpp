/*
 * Decides before Qt starts whether an X display can be reached: it checks the platform
 * environment, then really opens and closes a connection to DISPLAY.
 */
#include "client/ui/DisplayCheck.h"

#include <cstdlib>
#include <string_view>

#include <X11/Xlib.h>

namespace ui {

std::string displayUnavailable() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    const std::string_view chosen = platform ? platform : "";
    // An unset and an empty WAYLAND_DISPLAY both count as no Wayland session.
    const bool wayland = std::getenv("WAYLAND_DISPLAY") && *std::getenv("WAYLAND_DISPLAY");
    // Another platform chosen (offscreen, wayland), or Qt's own choice on a Wayland session.
    if (!chosen.empty() && !chosen.starts_with("xcb")) return {};
    if (chosen.empty() && wayland) return {};
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) return "no display: DISPLAY is not set (the client needs an X display to show its window)";
    // A real connection catches a DISPLAY that is set but unreachable; it is closed at once.
    Display* display = XOpenDisplay(name);
    if (!display) return std::string("cannot open the display \"") + name + "\" (is the X server running and may we use it?)";
    XCloseDisplay(display);
    return {};
}

}  // namespace ui
