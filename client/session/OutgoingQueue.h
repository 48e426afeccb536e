// OutgoingQueue: the first-in, first-out queue of frames waiting for the uplink. Owned by
// the connection. Any thread may append; only the uplink thread takes. The queue's lock is
// the only lock held while a message changes hands, and never while a payload is built.
//
// DESIGN: the queue is bounded in bytes so that a slow uplink cannot grow the client's
// memory. Media (audio 206, video 246) is real-time and expendable: once the queued media
// exceeds its share, the oldest queued media messages are dropped (down to half the share,
// so the work is amortised), and media is also evicted first when any other message needs
// room. Sharing chunks (other binary types) are a byte stream that one lost chunk corrupts,
// so they are never dropped: their producer waits for room instead (the sharing hosts are
// paced anyway). Control messages are never dropped either and never wait (the user
// interface thread sends them); they may use a reserve above the total bound, and only a
// queue that is full even then refuses one and says so.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>

#include "wire/Bytes.h"

namespace session {

struct OutgoingMessage {
    uint8_t type = 0;
    wire::Bytes payload;
    std::chrono::steady_clock::time_point queuedAt{};
};

bool isMediaType(uint8_t type);

class OutgoingQueue {
public:
    struct Limits {
        std::size_t mediaBytes = 512 * 1024;        // media share of the queue
        std::size_t totalBytes = 8 * 1024 * 1024;   // everything but control messages
        std::size_t controlReserve = 1024 * 1024;   // extra room for control messages
    };
    enum class Result { Queued, Refused, Closed };

    OutgoingQueue() = default;
    explicit OutgoingQueue(Limits limits) : limits_(limits) {}
    OutgoingQueue(const OutgoingQueue&) = delete;
    OutgoingQueue& operator=(const OutgoingQueue&) = delete;

    // A text frame: the UTF-16LE code units of `text`, no terminator.
    Result appendText(uint8_t type, std::u16string_view text);
    // A frame whose payload the caller built (control messages from the wire builders).
    Result appendPayload(uint8_t type, wire::Bytes payload);
    // A binary frame: the participant number big-endian, then the data.
    Result appendData(uint8_t type, uint16_t participant, std::span<const uint8_t> data);

    // The oldest message, or none when the queue is empty.
    std::optional<OutgoingMessage> take();
    // Waits until a message is queued, the queue is closed, or the time is up; true when a
    // message is there or the queue is closed.
    bool waitFor(std::chrono::milliseconds limit);
    void waitForever();

    // No further appends; waiters wake. Queued binary frames are dropped; control messages
    // stay for the uplink to send before it ends.
    void close();
    bool closed() const;
    // Empty and open again, for a new tunnel: what was queued for the old one is dropped.
    void reopen();

    std::size_t size() const;
    std::size_t queuedBytes() const;
    uint64_t droppedMedia() const;

private:
    Result append(OutgoingMessage message);
    void evictMediaLocked(std::size_t keepMediaBytes);  // oldest first, down to keepMediaBytes

    const Limits limits_{};
    mutable std::mutex mutex_;
    std::condition_variable nonEmpty_;
    std::condition_variable spaceFreed_;
    std::deque<OutgoingMessage> messages_;
    std::size_t bytes_ = 0;
    std::size_t mediaBytes_ = 0;
    uint64_t droppedMedia_ = 0;
    bool closed_ = false;
};

}  // namespace session
