// ShareName: the desktop name field of the sharing init message also tells what is shared.
// A desktop share names the X display it shows ("host:0", the form X itself uses); a window
// share ("Share Document") keeps the bare computer name, as every desktop share of earlier
// versions did, so a name without a display number tells nothing for sure. The wire format
// is unchanged. Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace sharing {

enum class SharedSurface { Unknown, Desktop };

// The init message holds at most 60 bytes, so a name holds at most 16 characters.
inline constexpr std::size_t kMaxDesktopNameChars = 16;

// "computer:N" for the display text `display` (as in $DISPLAY: ":0", ":99.0", "host:10.0";
// N is 0 when it names no number); the computer name is cut to keep the whole within
// kMaxDesktopNameChars.
std::u16string desktopShareName(std::u16string_view computer, std::string_view display);

// Desktop for a name ending in ':' and one or more digits after at least one character;
// Unknown for anything else (a window share, an older presenter, a foreign name).
SharedSurface surfaceFromName(std::u16string_view name);

}  // namespace sharing
