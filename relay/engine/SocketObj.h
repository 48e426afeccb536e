// SocketObj: the record of one accepted connection, and OutChunk, one frame queued on it.
// Descriptors and bytes only: what the bytes mean belongs to the connection's handler.
// Records belong to the NetServer and are recycled through its free list, never returned to
// the heap, so a pointer to one stays valid memory; ConnRef's generation tells whether it
// still names the same connection. Fields under `lock` may be touched from any thread while
// holding it; the output queue and the receive state belong to the completion loop that owns
// the connection (and to the main thread before the connection is handed over). Other
// threads post into the inbox, which the owner moves into its queue before it writes or
// adds to it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/locking/Mutex.h"
#include "relay/engine/BaseServer.h"
#include "relay/engine/ByteBuffer.h"

namespace QVN {

class ConnectionHandler;

// A frame fanned out by one completion loop to the connections it owns: their queues share it
// through a count that only that loop touches, so a delivery costs no atomic operation.
struct LoopFrame {
    SharedBytes bytes;
    uint32_t refs = 0;
};

// One queued frame: a reference to a buffer shared by every recipient of the frame, either
// counted atomically (`shared`, posted from any thread) or by the owning loop (`loopFrame`).
struct OutChunk {
    SharedBytes shared;
    LoopFrame* loopFrame = nullptr;
    const uint8_t* data = nullptr;
    std::size_t size = 0;
    std::size_t sent = 0;  // bytes of it already written
};

struct SocketObj {
    // --- guarded by lock (any thread) ---
    locking::Mutex lock;
    bool closeQueued MV_GUARDED_BY(lock) = false;
    // An HTTP request that has ended: close once output is out.
    bool closeWhenDrained MV_GUARDED_BY(lock) = false;
    std::deque<OutChunk> inbox MV_GUARDED_BY(lock);  // posted by other threads, not yet taken
    std::size_t inboxBytes MV_GUARDED_BY(lock) = 0;  // bytes pinned by the inbox
    // Written under lock, and only by the owner once handed over, which reads them without.
    int fd = -1;
    bool readPaused = false;  // back-pressure: not read until the worker catches up
    // Atomic so that the owner may read them without the lock; written under it.
    std::atomic<uint64_t> generation{1};
    std::atomic<bool> closing{false};
    std::atomic<unsigned> loop{0};        // the completion loop that owns the connection
    std::atomic<bool> attention{false};   // the owner has been asked to take the inbox

    // --- the owning completion loop ---
    std::deque<OutChunk> sendQueue;
    std::size_t pendingBytes = 0;   // bytes pinned by the queue (whole shared buffers)
    bool outputArmed = false;       // EPOLLOUT is being watched
    bool flushQueued = false;       // in the owner's list of connections to write
    bool drainThenClose = false;    // closeWhenDrained as the owner last took the inbox

    int family = 0;
    std::shared_ptr<ConnectionHandler> handler;  // kept alive while it is called
    ByteBuffer receiveBuffer;                    // bytes received and not yet consumed
    std::size_t accountedCapacity = 0;           // receive-buffer bytes counted in the budget
    // Opening: from the first byte until the handler settles the connection, it counts
    // against the time and number bounds of connections in their opening.
    bool settled = false;
    bool inHeadList = false;                     // counted among the connections opening
    std::size_t affinity = 0;                    // settle: the loop it belongs on
    bool freeAtPassEnd = false;

    // --- set by the main thread before the hand-over, read-only afterwards ---
    int64_t acceptedAtMs = 0;
    std::string peer;  // numeric address of the remote end

    SocketObj* next = nullptr;  // free-list link

    ConnRef ref() { return ConnRef{this, generation}; }
};

}  // namespace QVN
