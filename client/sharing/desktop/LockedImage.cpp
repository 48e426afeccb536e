/*
 * Wraps an RgbImage so that every drawing call and every read runs under one mutex, and wakes
 * waitFor callers on resize, whitening and each completed update.
 */
#include "client/sharing/desktop/LockedImage.h"

bool LockedImage::resize(int width, int height) {
    std::lock_guard lock(mutex_);
    const bool ok = image_.resize(width, height);
    changed_.notify_all();
    return ok;
}

void LockedImage::fillWhite() {
    std::lock_guard lock(mutex_);
    image_.fillWhite();
    changed_.notify_all();
}

// Drawing calls do not notify: waiters are woken only by finished updates, so a half-drawn frame
// does not wake them.
void LockedImage::fillRect(const rfb::Rect& rect, std::uint32_t rgb) {
    std::lock_guard lock(mutex_);
    image_.fillRect(rect, rgb);
}

void LockedImage::setPixels(const rfb::Rect& rect, const std::uint32_t* rgb) {
    std::lock_guard lock(mutex_);
    image_.setPixels(rect, rgb);
}

void LockedImage::copyRect(const rfb::Rect& dest, rfb::Point source) {
    std::lock_guard lock(mutex_);
    image_.copyRect(dest, source);
}

void LockedImage::updateDone() {
    std::lock_guard lock(mutex_);
    ++updates_;
    changed_.notify_all();
}

// The caller must hold mutex_; Snapshot keeps the pixels in its own vector, so it stays usable
// after the lock is released.
LockedImage::Snapshot LockedImage::snapshotLocked() const {
    return {image_.width(), image_.height(), image_.pixels(), updates_};
}

LockedImage::Snapshot LockedImage::snapshot() const {
    std::lock_guard lock(mutex_);
    return snapshotLocked();
}

std::uint64_t LockedImage::updates() const {
    std::lock_guard lock(mutex_);
    return updates_;
}
