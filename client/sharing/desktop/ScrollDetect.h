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

// The scroll among the changes of one capture pass: damage is what was reported (and grabbed)
// since the last pass. The area looked at is the bounding box of what differs in damage; when
// other changes elsewhere (a clock, the cursor) widen that box so no straight move fits it,
// the largest rect of damage is tried alone. Areas under minSide on either side are left out.
std::optional<FoundCopy> findScrollInDamage(const FrameBuffers& f, const rfb::Region& damage, int minSide = 64);

// The smallest rect holding every pixel of area that differs between f.main and f.back;
// empty when none does.
rfb::Rect differingBounds(const FrameBuffers& f, const rfb::Rect& area);

}  // namespace capture
