/*
 * Turns chunks pushed by a producer thread into the pull-style InStream the viewer reads. put
 * appends to a pending vector under the static lock and signals. The reader's overrun compacts its
 * own buffer and calls fill, which waits for pending bytes and copies as many as fit. close bumps
 * a generation counter; at its next overrun or fill, the reader then discards its buffered bytes
 * and throws once.
 */
#include "client/sharing/rdr/JNIInStream.h"

#include <algorithm>
#include <chrono>

namespace rdr {

std::mutex JNIInStream::lock_;

JNIInStream::JNIInStream(int bufSize) : bufSize_(bufSize > 0 ? bufSize : 16384) {
    buffer_.reset(new std::uint8_t[static_cast<std::size_t>(bufSize_)]);
    start_ = buffer_.get();
    ptr_ = end_ = start_;
    pending_.reserve(16384);
}

void JNIInStream::put(std::span<const std::uint8_t> data) {
    if (data.empty()) return;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (isClosed()) return;
        // The consumed prefix is erased only when appending would outgrow the reserved capacity,
        // so the common case neither shifts bytes nor reallocates.
        if (pendingHead_ > 0 && pending_.size() + data.size() > pending_.capacity()) {
            pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(pendingHead_));
            pendingHead_ = 0;
        }
        pending_.insert(pending_.end(), data.begin(), data.end());
    }
    changed_.notify_all();
}

void JNIInStream::close() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        closed_.store(true, std::memory_order_release);
        pending_.clear();
        pendingHead_ = 0;
        ++generation_;
    }
    changed_.notify_all();
}

void JNIInStream::reopen() {
    std::lock_guard<std::mutex> guard(lock_);
    closed_.store(false, std::memory_order_release);
}

std::size_t JNIInStream::pendingBytes() const {
    std::lock_guard<std::mutex> guard(lock_);
    return pending_.size() - pendingHead_;
}

void JNIInStream::checkGeneration() {
    // Caller holds lock_.
    if (generation_ == seenGeneration_) return;
    seenGeneration_ = generation_;
    // Discarded bytes still count toward position().
    offset_ += ptr_ - start_;
    ptr_ = end_ = start_;
    throw Exception("Stream Closed");
}

void JNIInStream::fill() {
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
        checkGeneration();
        if (isClosed()) throw Exception("Stream Closed");
        if (pending_.size() > pendingHead_) break;
        // Woken by put and close; the time-out only bounds a missed wake-up.
        changed_.wait_for(guard, std::chrono::milliseconds(5));
    }
    std::uint8_t* end = const_cast<std::uint8_t*>(end_);
    // Only what fits behind end_ is copied; the rest stays pending for the next fill.
    const std::size_t room = static_cast<std::size_t>(start_ + bufSize_ - end);
    const std::size_t n = std::min(room, pending_.size() - pendingHead_);
    std::memcpy(end, pending_.data() + pendingHead_, n);
    end_ = end + n;
    pendingHead_ += n;
    if (pendingHead_ == pending_.size()) {
        pending_.clear();
        pendingHead_ = 0;
    }
}

int JNIInStream::overrun(int itemSize, int nItems) {
    if (itemSize > bufSize_) throw Exception("JNIInStream's max itemSize exceeded.");
    {
        std::lock_guard<std::mutex> guard(lock_);
        checkGeneration();
    }
    // Moving unread bytes to the front frees room: with 3 unread bytes and itemSize 4, they go to
    // start_, and fill runs until at least 4 are there.
    if (ptr_ != start_) {
        const auto unread = end_ - ptr_;
        std::memmove(start_, ptr_, static_cast<std::size_t>(unread));
        offset_ += ptr_ - start_;
        ptr_ = start_;
        end_ = start_ + unread;
    }
    while (end_ - ptr_ < itemSize) fill();
    const auto fit = (end_ - ptr_) / itemSize;
    return fit < nItems ? static_cast<int>(fit) : nItems;
}

}  // namespace rdr
