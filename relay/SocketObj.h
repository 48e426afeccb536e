// SocketObj: the record of one accepted connection, and BufferObj, one block of queued output.
// Records belong to the NetServer and are recycled through its free lists, never returned to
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

struct BufferObj {
    BufferObj* next = nullptr;  // free-list link
    std::size_t length = 0;     // bytes to send
    std::size_t sent = 0;       // bytes already written
    std::unique_ptr<uint8_t[]> data;  // buffer-size bytes
};

enum class HeadState : uint8_t { Collecting, Bound, Refused };

struct SocketObj {
    // --- guarded by lock (any thread) ---
    std::mutex lock;
    int fd = -1;
    uint64_t generation = 1;
    bool closing = false;
    bool closeQueued = false;
    bool outputArmed = false;  // EPOLLOUT is being watched
    bool closeWhenDrained = false;  // an HTTP request that has ended: close once output is out
    std::deque<BufferObj*> sendQueue;
    std::size_t pendingBytes = 0;

    // --- completion thread ---
    int family = 0;
    std::shared_ptr<SocketHandler> handler;  // keeps the handler alive while it is called
    std::vector<uint8_t> receiveBuffer;      // bytes received and not yet consumed
    HeadState headState = HeadState::Collecting;
    std::u16string linkWord, tunnelId, conferenceName;
    bool boundByPost = false;
    // For a POST-bound uplink with a Content-Length: body bytes still to come.
    std::optional<uint64_t> bodyRemaining;
    bool freeAtPassEnd = false;

    // --- main thread while the accept is pending ---
    int64_t acceptedAtMs = 0;

    SocketObj* next = nullptr;  // free-list link

    ConnRef ref() { return ConnRef{this, generation}; }
};

}  // namespace QVN
