/*
 * A bounded queue of frames waiting for the uplink, shared by producer threads and one consumer
 * under one mutex. Producers append text, raw payloads or participant data; the consumer waits
 * with waitFor or waitForever and pops with take. Two byte counts, each including the frame
 * header, bound the queue: one for all messages and one for audio and video, which are dropped
 * rather than waited on. close() keeps only control messages so a leave still goes out, and
 * reopen() empties everything for a new link.
 */
#include "client/session/OutgoingQueue.h"

#include <algorithm>

#include "client/session/DataSender.h"
#include "wire/TunnelFrame.h"
#include "wire/Utf.h"

namespace session {

bool isMediaType(uint8_t type) { return type == kAudioFrameType || type == kVideoFrameType; }

OutgoingQueue::Result OutgoingQueue::appendText(uint8_t type, std::u16string_view text) {
    return append({type, wire::textToUtf16le(text), {}});
}

OutgoingQueue::Result OutgoingQueue::appendPayload(uint8_t type, wire::Bytes payload) {
    return append({type, std::move(payload), {}});
}

OutgoingQueue::Result OutgoingQueue::appendData(uint8_t type, uint16_t participant,
                                                std::span<const uint8_t> data) {
    // The payload is the participant number followed by the data.
    wire::Bytes payload(wire::kParticipantNumberSize + data.size());
    wire::writeUint16(payload.data(), participant);
    std::copy(data.begin(), data.end(), payload.begin() + wire::kParticipantNumberSize);
    return append({type, std::move(payload), {}});
}

OutgoingQueue::Result OutgoingQueue::append(OutgoingMessage message) {
    const std::size_t size = message.payload.size() + wire::kFrameHeaderSize;
    const bool media = isMediaType(message.type);
    // Types below 128 are control messages: they never wait and may use controlReserve beyond the
    // total bound.
    const bool control = message.type < 128;
    {
        std::unique_lock lock(mutex_);
        if (closed_) return Result::Closed;
        if (media) {
            // Example: with a media limit of 1000, 900 bytes queued and a 200-byte frame, the
            // oldest media frames go until at most 500 remain, and then the new frame fits.
            if (mediaBytes_ + size > limits_.mediaBytes) evictMediaLocked(limits_.mediaBytes / 2);
            if (mediaBytes_ + size > limits_.mediaBytes || bytes_ + size > limits_.totalBytes) {
                ++droppedMedia_;  // larger than the whole share, or the queue is full of other data
                return Result::Refused;
            }
        } else if (bytes_ + size > limits_.totalBytes) {
            // Room for other data is made by dropping all queued media first.
            evictMediaLocked(0);
            if (control) {
                if (bytes_ + size > limits_.totalBytes + limits_.controlReserve) return Result::Refused;
            } else {
                // A chunk larger than the whole bound is let through once the queue is empty,
                // so that no producer waits for ever.
                spaceFreed_.wait(lock, [&] {
                    return closed_ || bytes_ + size <= limits_.totalBytes || messages_.empty();
                });
                if (closed_) return Result::Closed;
            }
        }
        message.queuedAt = std::chrono::steady_clock::now();
        messages_.push_back(std::move(message));
        bytes_ += size;
        if (media) mediaBytes_ += size;
    }
    nonEmpty_.notify_one();
    return Result::Queued;
}

// Removes media frames from the front, so the oldest go first, until the media count is at most
// `keepMediaBytes`; the in-place compaction keeps the other messages in order.
void OutgoingQueue::evictMediaLocked(std::size_t keepMediaBytes) {
    if (mediaBytes_ <= keepMediaBytes) return;
    auto out = messages_.begin();
    for (auto it = messages_.begin(); it != messages_.end(); ++it) {
        if (mediaBytes_ > keepMediaBytes && isMediaType(it->type)) {
            const std::size_t size = it->payload.size() + wire::kFrameHeaderSize;
            mediaBytes_ -= size;
            bytes_ -= size;
            ++droppedMedia_;
            continue;
        }
        if (out != it) *out = std::move(*it);
        ++out;
    }
    messages_.erase(out, messages_.end());
    spaceFreed_.notify_all();
}

std::optional<OutgoingMessage> OutgoingQueue::take() {
    std::optional<OutgoingMessage> message;
    {
        std::lock_guard lock(mutex_);
        if (messages_.empty()) return std::nullopt;
        message = std::move(messages_.front());
        messages_.pop_front();
        const std::size_t size = message->payload.size() + wire::kFrameHeaderSize;
        bytes_ -= size;
        if (isMediaType(message->type)) mediaBytes_ -= size;
    }
    // Wakes producers blocked in append waiting for space.
    spaceFreed_.notify_all();
    return message;
}

bool OutgoingQueue::waitFor(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    // True when a message is there or the queue is closed; false when the time ran out.
    return nonEmpty_.wait_for(lock, limit, [&] { return closed_ || !messages_.empty(); });
}

void OutgoingQueue::waitForever() {
    std::unique_lock lock(mutex_);
    nonEmpty_.wait(lock, [&] { return closed_ || !messages_.empty(); });
}

void OutgoingQueue::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        // Data for a conference being left is of no use; control messages (a leave) still go.
        std::erase_if(messages_, [&](const OutgoingMessage& m) {
            if (m.type < 128) return false;
            if (isMediaType(m.type)) ++droppedMedia_;
            return true;
        });
        // The total is recounted from the messages that remain.
        bytes_ = mediaBytes_ = 0;
        for (const auto& m : messages_) bytes_ += m.payload.size() + wire::kFrameHeaderSize;
    }
    nonEmpty_.notify_all();
    spaceFreed_.notify_all();
}

void OutgoingQueue::reopen() {
    {
        std::lock_guard lock(mutex_);
        // Unlike close, this drops control messages too, so nothing queued for the previous link
        // is sent on the next.
        messages_.clear();
        bytes_ = mediaBytes_ = 0;
        closed_ = false;
    }
    spaceFreed_.notify_all();
}

bool OutgoingQueue::closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

std::size_t OutgoingQueue::size() const {
    std::lock_guard lock(mutex_);
    return messages_.size();
}

std::size_t OutgoingQueue::queuedBytes() const {
    std::lock_guard lock(mutex_);
    return bytes_;
}

uint64_t OutgoingQueue::droppedMedia() const {
    std::lock_guard lock(mutex_);
    return droppedMedia_;
}

}  // namespace session
