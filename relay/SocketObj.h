// SocketObj: the record of one accepted connection, and OutChunk, one frame queued on it.
// Records belong to the NetServer and are recycled through its free list, never returned to
// the heap, so a pointer to one stays valid memory; ConnRef's generation tells whether it
// still names the same connection. Fields under `lock` may be touched from any thread while
// holding it; the others belong to the completion thread (and to the main thread before the
// connection is handed over).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "relay/BaseServer.h"

namespace QVN {

class SocketHandler;

// One queued frame: a reference to a buffer that every recipient of the frame shares.
struct OutChunk {
    SharedBytes data;
    std::size_t sent = 0;  // bytes of it already written
};

enum class HeadState : uint8_t { Collecting, Bound, Refused };

struct SocketObj {
    // --- guarded by lock (any thread) ---
    std::mutex lock;
    int fd = -1;
    uint64_t generation = 1;
    bool closing = false;
    bool closeQueued = false;
    bool outputArmed = false;       // EPOLLOUT is being watched
    bool closeWhenDrained = false;  // an HTTP request that has ended: close once output is out
    bool flushQueued = false;       // in the completion thread's list of connections to write
    bool readPaused = false;        // back-pressure: not read until the worker catches up
    unsigned loop = 0;              // the completion loop that owns the connection
    std::deque<OutChunk> sendQueue;
    std::size_t pendingBytes = 0;   // bytes pinned by the queue (whole shared buffers)

    // --- completion thread ---
    int family = 0;
    std::shared_ptr<SocketHandler> handler;  // keeps the handler alive while it is called
    std::vector<uint8_t> receiveBuffer;      // bytes received and not yet consumed
    std::size_t accountedCapacity = 0;       // receive-buffer bytes counted in the budget
    HeadState headState = HeadState::Collecting;
    bool inHeadList = false;                 // counted among the connections in their head
    std::u16string linkWord, tunnelId, conferenceName;
    bool boundByPost = false;
    // For a POST-bound uplink with a Content-Length: body bytes still to come.
    std::optional<uint64_t> bodyRemaining;
    bool freeAtPassEnd = false;

    // --- set by the main thread before the hand-over, read-only afterwards ---
    int64_t acceptedAtMs = 0;
    std::string peer;  // numeric address of the remote end

    SocketObj* next = nullptr;  // free-list link

    ConnRef ref() { return ConnRef{this, generation}; }
};

}  // namespace QVN
