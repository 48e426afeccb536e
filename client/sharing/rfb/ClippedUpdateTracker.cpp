/*
 * Clips each report to clip_ before passing it on; a copy stays a copy only where its source also
 * lies inside.
 */
#include "client/sharing/rfb/ClippedUpdateTracker.h"

namespace rfb {

void ClippedUpdateTracker::addChanged(const Region& region) {
    child_.addChanged(region.intersect(clip_));
}

void ClippedUpdateTracker::addCopied(const Region& dest, Point offset) {
    const Region cd = dest.intersect(clip_);
    if (cd.isEmpty()) return;
    // E.g. clip x 0..100, dest x 0..50, offset +20: source -20..30 clips to 0..30, 20..50 is
    // copied and 0..20 becomes changed.
    const Region s = cd.translate(-offset).intersect(clip_);
    const Region moved = s.translate(offset);
    if (!s.isEmpty()) child_.addCopied(moved, offset);
    const Region rest = cd.subtract(moved);
    if (!rest.isEmpty()) child_.addChanged(rest);
}

}  // namespace rfb
