// DESIGN: the update thread waits on the capture's update lock until updates are enabled and
// the pending update meets the requested region (or clipboard text waits); it then moves
// that part of the pending update into a local list and copies the changed pixels out of the
// capture's image, all under the lock, and encodes from its own copy with the lock released,
// so the capture thread is never held up by encoding. One request is outstanding at a time,
// so the output sink is never written while the sender still reads the previous update.
#include "client/sharing/desktop/vncClient.h"

#include <cstring>

#include "client/sharing/InitMessage.h"
#include "client/sharing/desktop/DesktopCapture.h"
#include "client/sharing/desktop/vncServer.h"
#include "client/sharing/vncEncoder.h"

vncClient::vncClient(vncServer& server, int number, std::string name, bool keyboard, bool pointer)
    : server_(server), number_(number), name_(std::move(name)), keyboard_(keyboard), pointer_(pointer) {}

vncClient::~vncClient() {
    if (capture_) {
        std::lock_guard lock(capture_->updateLock());
        quit_ = true;
    }
    updateReady_.notify_all();
    if (updateThread_.joinable()) updateThread_.join();
}

bool vncClient::init(capture::DesktopCapture& capture, std::u16string_view desktopName) {
    capture_ = &capture;
    screen_ = capture.screenRect();
    if (screen_.isEmpty()) return false;
    {
        std::lock_guard enc(encodeMutex_);
        encoder_.setLocalFormat(capture.localFormat(), screen_.width(), screen_.height());
        encoder_.selectEncoding(rfbenc::raw);
    }
    const auto init = rfb::initMessage(screen_.width(), screen_.height(), capture.localFormat(), desktopName);
    server_.emit(init);
    enableUpdates();
    {
        std::lock_guard lock(capture.updateLock());
        tracker_.addChangedRect(screen_);
    }
    if (keyboard_) server_.injector().clearLocks();
    updateThread_ = std::thread([this] { updateThreadMain(); });
    return true;
}

bool vncClient::wantsUpdate() const {
    if (requested_.isEmpty()) return false;
    return tracker_.changedRegion().intersect(requested_).isEmpty() &&
           tracker_.copiedRegion().intersect(requested_).isEmpty();
}

void vncClient::disableUpdates() {
    std::lock_guard lock(capture_->updateLock());
    ++updatesDisabled_;
}

void vncClient::enableUpdates() {
    {
        std::lock_guard lock(capture_->updateLock());
        if (updatesDisabled_ > 0) --updatesDisabled_;
    }
    wake();
}

void vncClient::localFormatChanged() {
    // Under the update lock: the encoder picks the new format before the next update.
    formatChanged_ = true;
    tracker_.addChangedRect(screen_);
    wake();
}

void vncClient::setPixelFormat(const rfb::PixelFormat& format) {
    disableUpdates();
    {
        std::lock_guard enc(encodeMutex_);
        encoder_.setRequestedFormat(format);
    }
    {
        std::lock_guard lock(capture_->updateLock());
        paletteChanged_ = true;
    }
    enableUpdates();
}

void vncClient::setEncodings(std::span<const std::int32_t> encodings) {
    disableUpdates();
    bool copy = false, chosen = false;
    {
        std::lock_guard enc(encodeMutex_);
        for (std::int32_t e : encodings) {
            if (e == rfbenc::copyRect) copy = true;
            else if (!chosen && encoder_.selectEncoding(e)) chosen = true;
        }
        if (!chosen) encoder_.selectEncoding(rfbenc::raw);
    }
    {
        std::lock_guard lock(capture_->updateLock());
        tracker_.setCopyEnabled(copy);
    }
    enableUpdates();
}

void vncClient::updateRequest(bool incremental, const rfb::Rect& rect) {
    const rfb::Rect r = rect.intersect(screen_);
    if (r.isEmpty()) return;
    {
        std::lock_guard lock(capture_->updateLock());
        requested_.addRect(r);
        if (!incremental) tracker_.addChangedRect(r);
    }
    // The screen under a full request is grabbed and compared again as well.
    if (!incremental) capture_->requestFullRefresh(r);
    // Damage that came while no request was outstanding waits in the capture, which skips
    // its cycles while nobody wants an update; it is polled now, not at the next tick.
    else capture_->requestPoll();
    wake();
}

void vncClient::keyEvent(bool down, std::uint32_t keysym) {
    if (!keyboard_) return;
    server_.injector().injectKey(keysym, down);
    server_.markRemoteInput();
}

void vncClient::pointerEvent(std::uint8_t mask, int x, int y) {
    if (!pointer_) return;
    server_.injector().injectPointer(mask, x, y);
    server_.markRemoteInput();
    capture_->requestPoll();  // at most one pending; the capture coalesces
}

void vncClient::cutText(std::u16string text) { server_.setClipboardFromController(std::move(text)); }

void vncClient::updateThreadMain() {
    std::mutex& lockRef = capture_->updateLock();
    std::unique_lock lock(lockRef);
    for (;;) {
        updateReady_.wait(lock, [&] {
            if (quit_) return true;
            if (updatesDisabled_ > 0) return false;
            if (!clipboard_.empty()) return true;
            return !tracker_.changedRegion().intersect(requested_).isEmpty() ||
                   !tracker_.copiedRegion().intersect(requested_).isEmpty();
        });
        if (quit_) return;
        const bool palette = paletteChanged_;
        paletteChanged_ = false;
        const bool format = formatChanged_;
        formatChanged_ = false;
        const rfb::Region requested = requested_;
        std::u16string clip;
        clip.swap(clipboard_);
        rfb::SimpleUpdateTracker local;
        local.setCopyEnabled(tracker_.copyEnabled());
        tracker_.flushTo(local, requested);
        if (!requested.isEmpty() && !local.isEmpty()) requested_.clear();
        if (cursorMoved_ && !requested.isEmpty()) {
            cursorMoved_ = false;
            local.addChangedRect(lastCursorSent_.intersect(screen_));
            lastCursorSent_ = capture_->cursorRect().intersect(screen_);
            local.addChangedRect(lastCursorSent_);
        }
        rfb::UpdateList list;
        local.flushInto(list, rfb::Region(screen_));

        std::unique_lock enc(encodeMutex_);
        if (format) encoder_.setLocalFormat(capture_->localFormat(), screen_.width(), screen_.height());
        const rfb::ImageView src = capture_->image();
        std::vector<std::uint8_t>& copy = encoder_.imageCopy();
        const int bpp = src.bytesPerPixel;
        if (copy.size() >= static_cast<std::size_t>(src.bytesPerRow) * src.height) {
            for (const rfb::Rect& r : list.changed) {
                const rfb::Rect c = r.intersect(screen_);
                for (int y = c.top; y < c.bottom; ++y)
                    std::memcpy(copy.data() + static_cast<std::size_t>(y) * src.bytesPerRow +
                                    static_cast<std::size_t>(c.left) * bpp,
                                src.at(c.left, y), static_cast<std::size_t>(c.width()) * bpp);
            }
        }
        lock.unlock();

        output_.clear();
        if (!clip.empty()) {
            const std::uint32_t bytes = static_cast<std::uint32_t>(clip.size() * 2);
            output_.insert(output_.end(), {3, 0, 0, 0, static_cast<std::uint8_t>(bytes >> 24),
                                           static_cast<std::uint8_t>(bytes >> 16), static_cast<std::uint8_t>(bytes >> 8),
                                           static_cast<std::uint8_t>(bytes)});
            for (char16_t c : clip) {
                output_.push_back(static_cast<std::uint8_t>(c & 0xFF));
                output_.push_back(static_cast<std::uint8_t>(c >> 8));
            }
        }
        (void)palette;  // both wire formats are true colour: no colour map to send
        encoder_.setBandSplitting(server_.fastLink());
        if (!list.copied.empty() || !list.changed.empty()) encoder_.buildUpdate(list, encoder_.imageView(), output_);
        enc.unlock();
        if (!output_.empty()) server_.emit(output_);
        lock.lock();
    }
}
