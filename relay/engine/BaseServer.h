// BaseServer: the socket engine as the rest of the relay sees it: post bytes to a connection,
// close it, pause and resume its reading, settle it on a loop, and run a task on a loop's
// thread. It knows connections and bytes only, nothing of links or conferences. NetServer is
// the engine; the fuzz targets drive the handlers through stand-ins of their own.
// Every operation may be called from any thread unless it says otherwise.
//
// The seam for a secured transport: everything the engine writes goes through the output
// queue of a connection and everything it reads lands in its receive buffer (SocketObj),
// between which a TLS layer can sit without any handler knowing (see doc/relay.md).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace QVN {

struct SocketObj;

// A frame as queued for sending: built once, shared by every connection it goes to.
using SharedBytes = std::shared_ptr<const std::vector<uint8_t>>;

// A connection as others refer to it: the record (never freed, only recycled) and the
// generation it had when the reference was taken. Once the connection is freed the
// generation moves on, so a stale reference can never reach the next connection that
// reuses the record.
struct ConnRef {
    SocketObj* obj = nullptr;
    uint64_t generation = 0;
    explicit operator bool() const { return obj != nullptr; }
};

class BaseServer {
public:
    using Task = std::function<void()>;

    virtual ~BaseServer() = default;
    // Queues the bytes as one whole unit after everything queued before on the connection;
    // never blocks. Output is written at the end of the owning loop's pass. Returns 0, or -1
    // when the connection is gone or its output is over the bound (it is then closed).
    virtual int postSend(const ConnRef& conn, std::span<const uint8_t> bytes) = 0;
    // The same with a buffer shared by several connections (a fan-out builds a frame once).
    virtual int postShared(const ConnRef& conn, const SharedBytes& frame) = 0;
    // One frame to many connections. On the loop that owns them the engine shares the buffer
    // through a count only that loop touches, so a delivery costs no atomic operation.
    virtual void postShared(std::span<const ConnRef> conns, const SharedBytes& frame) {
        for (const ConnRef& c : conns) postShared(c, frame);
    }
    // Marks the connection closing; its loop frees it at the end of its pass.
    virtual void closeConnection(const ConnRef& conn) = 0;
    // Closes the connection once everything queued on it has been written.
    virtual void finishConnection(const ConnRef& conn) = 0;
    // Back-pressure. pauseReading (the owning loop, from the handler's onData) stops taking
    // bytes from the connection; resumeReading (any thread) makes the owner offer the buffered
    // bytes to the handler again and read on.
    virtual void pauseReading(const ConnRef& conn) = 0;
    virtual void resumeReading(const ConnRef& conn) = 0;
    // The owning loop, from the handler's onData: the connection's opening is complete (it no
    // longer counts against the opening time and number bounds) and it belongs on the loop of
    // `affinity` (affinity modulo the loops), where it moves at the end of the pass.
    virtual void settle(const ConnRef& conn, std::size_t affinity) = 0;

    // The loop that serves `affinity`, for runOnLoop.
    virtual unsigned loopFor(std::size_t /*affinity*/) const { return 0; }
    // Runs f on the loop's thread, after every task handed to that loop before it: called on
    // that thread, it runs now (after the pending ones) and costs no allocation; from any other
    // thread, it is queued (one queue and one wake-up) and runs on the loop's next pass.
    template <class F>
    void runOnLoop(unsigned loop, F&& f) {
        if (enterLoop(loop)) f();
        else queueOnLoop(loop, Task(std::forward<F>(f)));
    }

protected:
    // True when the calling thread is the loop's (or the server has no loops): the loop's
    // pending tasks have then been run and the caller may run its own at once.
    virtual bool enterLoop(unsigned /*loop*/) { return true; }
    // Queues the task for the loop and wakes it (another thread).
    virtual void queueOnLoop(unsigned /*loop*/, Task task) { task(); }
};

}  // namespace QVN
