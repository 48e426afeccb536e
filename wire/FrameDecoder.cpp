/*
 * Buffers fed bytes and cuts whole frames off the front with decodeFrame. It tracks the consumed
 * prefix in start_ instead of erasing it on every frame.
 */
#include "wire/FrameDecoder.h"

namespace wire {

void FrameDecoder::feed(std::span<const uint8_t> bytes) {
    if (bad_) return;
    // Compacts only once the consumed prefix is at least half the buffer: with 60 of 100 bytes
    // consumed, 60 are erased and 40 kept.
    if (start_ > 0 && start_ >= buffer_.size() / 2) {
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
        start_ = 0;
    }
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

std::optional<Frame> FrameDecoder::next() {
    if (bad_) return std::nullopt;
    const auto result = decodeFrame(std::span(buffer_).subspan(start_), maxPayload_);
    if (result.status == DecodeStatus::TooLarge) {
        bad_ = true;
        buffer_.clear();
        start_ = 0;
        return std::nullopt;
    }
    if (result.status == DecodeStatus::Incomplete) return std::nullopt;
    // Copied out because a later feed may move buffer_.
    Frame frame{result.frame.type, Bytes(result.frame.payload.begin(), result.frame.payload.end())};
    start_ += result.consumed;
    if (start_ == buffer_.size()) {
        buffer_.clear();
        start_ = 0;
    }
    return frame;
}

}  // namespace wire
