/*
 * Keeps changed_, the pixels to resend, and copied_, destination pixels whose content is copied
 * from copyOffset_ back (destination minus source). addCopied either starts a new pending copy or
 * composes the new copy with the pending one, moving anything it cannot prove valid into changed_.
 * The flush methods remove the part inside a clip and pass it on. Both rect-list methods emit
 * copies in an order that reads each source before it is overwritten.
 */
#include "client/sharing/rfb/SimpleUpdateTracker.h"

namespace rfb {

void SimpleUpdateTracker::addChanged(const Region& region) { changed_.assignUnion(region); }

void SimpleUpdateTracker::addChangedRect(const Rect& rect) { changed_.assignUnion(Region(rect)); }

void SimpleUpdateTracker::intersectChangedRect(const Rect& rect) {
    changed_.assignIntersect(Region(rect));
}

void SimpleUpdateTracker::intersectChangedRegion(const Region& region) {
    changed_.assignIntersect(region);
}

void SimpleUpdateTracker::addCopied(const Region& dest, Point offset) {
    // With copies off, the destination is simply marked changed.
    if (!copyEnabled_) {
        addChanged(dest);
        return;
    }
    if (dest.isEmpty()) return;
    const Region src = dest.translate(-offset);
    const Region overlap = src.intersect(copied_);
    if (overlap.isEmpty()) {
        // Not a continuation of the pending copy: keep whichever copy is larger.
        if (copied_.boundingRect().area() > dest.boundingRect().area()) {
            changed_.assignUnion(dest);
            return;
        }
        // Source pixels already marked changed would carry stale content to the destination, so
        // those destination pixels become changes and are left out of the new copy.
        const Region invalid = src.intersect(changed_).translate(offset);
        changed_.assignUnion(invalid);
        // The previous copy's destination is now resent as a change.
        changed_.assignUnion(copied_);
        copied_ = dest.subtract(invalid);
        copyOffset_ = offset;
        return;
    }
    // The new copy moves pixels the pending copy already moved: compose the two, keeping as
    // copy only what neither copy's source had changed.
    const Region valid = overlap.subtract(changed_).translate(offset);
    // Everything touched is marked changed first; the valid part is then taken back out as a copy.
    changed_.assignUnion(copied_);
    changed_.assignUnion(dest);
    changed_.assignSubtract(valid);
    copied_ = valid;
    // Offsets add: a copy by (5,0) followed by one by (3,0) reads from (8,0) back from the
    // destination.
    copyOffset_ = copyOffset_ + offset;
}

void SimpleUpdateTracker::flushTo(UpdateTracker& tracker, const Region& clip) {
    const Region cp = copied_.intersect(clip);
    const Region ch = changed_.intersect(clip);
    copied_.assignSubtract(cp);
    changed_.assignSubtract(ch);
    if (!cp.isEmpty()) tracker.addCopied(cp, copyOffset_);
    if (!ch.isEmpty()) tracker.addChanged(ch);
}

void SimpleUpdateTracker::flushInto(UpdateList& list, const Region& clip) {
    // A pixel that is both copied and changed is sent only as changed.
    copied_.assignSubtract(changed_);
    list.copied.clear();
    list.changed.clear();
    const Region ch = changed_.intersect(clip);
    changed_.assignSubtract(ch);
    const Region cp = copied_.intersect(clip);
    copied_.assignSubtract(cp);
    ch.rectsInOrder(list.changed, true, true);
    // Copy order never overwrites a source rect that is still to be copied.
    cp.rectsInOrder(list.copied, copyOffset_.y <= 0, copyOffset_.x <= 0);
    list.copyOffset = copyOffset_;
}

void SimpleUpdateTracker::copyTo(UpdateTracker& tracker) const {
    if (!copied_.isEmpty()) tracker.addCopied(copied_, copyOffset_);
    if (!changed_.isEmpty()) tracker.addChanged(changed_);
}

void SimpleUpdateTracker::describeInto(UpdateList& list) const {
    // Unlike flushInto, this leaves copied_ intact; only the listed copy excludes the changed
    // overlap.
    copied_.subtract(changed_).rectsInOrder(list.copied, copyOffset_.y <= 0, copyOffset_.x <= 0);
    changed_.rectsInOrder(list.changed, true, true);
    list.copyOffset = copyOffset_;
}

}  // namespace rfb
