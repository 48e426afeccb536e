// Scroll detection of the desktop capture: finds an area of the new frame that is an area of
// the previous frame moved straight up, down, left or right (a scrolled document, terminal or
// list), by voting over hashes of rows (or columns) and then checking every pixel of the
// candidate, so a copy it reports is always exact. Pure functions over caller-owned buffers;
// any thread.
#pragma once

#include <optional>

#include "client/sharing/desktop/BlockCompare.h"

namespace capture {

struct FoundCopy {
    rfb::Rect dest;      // where the pixels are now
    rfb::Point offset;   // dest minus source; one of x and y is 0
};

// Looks inside area (clipped to the frame) for the largest band that moved, comparing
// f.main (new) with f.back (old). Only bands of at least minLines rows (or columns) count.
// Reads the buffers only.
std::optional<FoundCopy> findScroll(const FrameBuffers& f, const rfb::Rect& area, int minLines = 16);

// The smallest rect holding every pixel of area that differs between f.main and f.back;
// empty when none does.
rfb::Rect differingBounds(const FrameBuffers& f, const rfb::Rect& area);

}  // namespace capture
