/*
 * Opens a full-duplex device whose 20480-byte capture ring signals one event at the end of each of
 * its 16 blocks. A thread waits on that event, copies every whole block between its read offset
 * and the device's read cursor into an accumulator, then codes and delivers each 1280 bytes.
 * startThread and setSending do nothing until open has succeeded. stopThread clears the flag and
 * signals the event so that the wait returns, then joins the thread. Each failure is traced and
 * passed on to the notices when there are any.
 */
#include "client/media/audio/CSoundCapture.h"

#include <array>
#include <string>

#include "client/session/Trace.h"

namespace audio {

CSoundCapture::CSoundCapture(CallBackAudio& sink, AudioNotices* notices)
    : sink_(sink), notices_(notices), event_(sound::makeNotifyEvent()) {}

CSoundCapture::~CSoundCapture() {
    stopThread();
    close();
}

void CSoundCapture::message(std::string_view text, std::string_view caption, bool errorIcon) {
    session::trace("CSoundCapture::message " + std::string(caption) + ": " + std::string(text));
    if (notices_) notices_->audioMessage(text, caption, errorIcon);
}

bool CSoundCapture::open(sound::SoundSystem& system) {
    // A failing result and a null buffer are both treated as no device.
    if (system.createFullDuplex(kCaptureRingBytes, kRenderBytes, buffer_) != sound::SoundResult::Ok || !buffer_) {
        buffer_.reset();
        message(kCreateFailedText, kErrorCaption, false);
        return false;
    }
    sound::CaptureNotify* notify = buffer_->notify();
    if (!notify) {
        message(sound::resultName(sound::SoundResult::Failed), kQueryInterfaceCaption, false);
        message(kCaptureInitText, kCaptureInitCaption, false);
        buffer_.reset();
        return false;
    }
    std::array<uint32_t, 16> positions;
    // The positions are 1279, 2559, …, 20479: the last byte of each block, so every completed
    // block wakes the thread.
    for (uint32_t i = 0; i < positions.size(); ++i) positions[i] = (i + 1) * kBlockBytes - 1;
    if (auto r = notify->setNotificationPositions(positions, event_); r != sound::SoundResult::Ok) {
        message(sound::resultName(r), kSetPositionsCaption, false);
        message(kCaptureInitText, kCaptureInitCaption, false);
        buffer_.reset();
        return false;
    }
    // Reading starts at the beginning of the ring, together with the device's own positions.
    readOffset_ = 0;
    return true;
}

void CSoundCapture::startThread() {
    // Without an open device, or with a thread already running, this does nothing.
    if (!buffer_ || thread_.joinable()) return;
    running_ = true;
    thread_ = std::thread([this] { run(); });
}

void CSoundCapture::stopThread() {
    running_ = false;
    // Signalling wakes the thread at once, instead of after its 100 ms wait runs out.
    if (event_) event_->signal();
    if (thread_.joinable()) thread_.join();
}

void CSoundCapture::setSending(bool on) {
    if (!buffer_) return;
    if (on) buffer_->start();
    else buffer_->stop();
}

void CSoundCapture::close() {
    if (buffer_) buffer_->stop();
    buffer_.reset();
}

void CSoundCapture::codeBlocks() {
    std::size_t used = 0;
    while (accumulated_.size() - used >= kBlockBytes) {
        encodeAudioPacket(encoder_, std::span<const uint8_t, kBlockBytes>(accumulated_.data() + used, kBlockBytes), packet_);
        sink_.deliver(packet_);
        used += kBlockBytes;
    }
    // Only the bytes that were coded are removed; any remainder shorter than a block stays for the
    // next round.
    accumulated_.erase(accumulated_.begin(), accumulated_.begin() + static_cast<std::ptrdiff_t>(used));
}

void CSoundCapture::run() {
    // Wakes at every notification, and now and then to see whether it is to end.
    while (running_) {
        // A timeout, or a wake-up meant to stop the thread, goes back to the loop test.
        if (!event_->wait(100) || !running_) continue;
        uint32_t capture = 0, read = 0;
        if (buffer_->currentPosition(capture, read) != sound::SoundResult::Ok || read >= kCaptureRingBytes) {
            message(kNotificationsText, kErrorCaption, true);
            // On a device error the thread returns; stopThread still joins it.
            return;
        }
        // Example: with a read offset of 19200 and a read cursor of 2560, (2560 + 20480 - 19200) %
        // 20480 = 3840 bytes, which is three blocks.
        const uint32_t available = (read + kCaptureRingBytes - readOffset_) % kCaptureRingBytes;
        // A partly captured block stays in the ring until a later wake-up.
        const uint32_t whole = available - available % kBlockBytes;
        if (whole == 0) continue;
        sound::SoundRegions regions;
        if (buffer_->lock(readOffset_, whole, regions) != sound::SoundResult::Ok) {
            message(kNotificationsText, kErrorCaption, true);
            return;
        }
        // Copied out first so the ring is unlocked before coding and sending.
        const std::size_t before = accumulated_.size();
        // The second region is non-empty only when the range wraps past the end of the ring; the
        // read offset advances by each part's size.
        for (auto part : {regions.first, regions.second}) {
            accumulated_.insert(accumulated_.end(), part.begin(), part.end());
            readOffset_ = static_cast<uint32_t>((readOffset_ + part.size()) % kCaptureRingBytes);
        }
        buffer_->unlock(regions);
        if (accumulated_.size() > before) codeBlocks();
    }
}

}  // namespace audio
