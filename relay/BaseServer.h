// BaseServer: what link handlers and the conference logic need of the socket engine, so they
// depend on an interface rather than on epoll. Every operation may be called from any thread
// unless it says otherwise.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace QVN {

class Conference;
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
    virtual ~BaseServer() = default;
    // Queues the bytes as one whole unit after everything queued before on the connection;
    // never blocks. Output is written at the end of the completion thread's pass. Returns 0,
    // or -1 when the connection is gone or its output is over the bound (it is then closed).
    virtual int postSend(const ConnRef& conn, std::span<const uint8_t> bytes) = 0;
    // The same with a buffer shared by several connections (a fan-out builds a frame once).
    virtual int postShared(const ConnRef& conn, const SharedBytes& frame) = 0;
    // Creates the link handler for a connection whose head has been parsed (completion thread).
    virtual void bindHandler(SocketObj& conn) = 0;
    // Marks the connection closing; the completion thread frees it at the end of its pass.
    virtual void closeConnection(const ConnRef& conn) = 0;
    // Closes the connection once everything queued on it has been written.
    virtual void finishConnection(const ConnRef& conn) = 0;
    // Back-pressure. pauseReading (completion thread, from a handler's onData) stops taking
    // frames and bytes from the connection; resumeReading (any thread) makes the completion
    // thread hand the buffered bytes to the handler again and read on.
    virtual void pauseReading(const ConnRef& conn) = 0;
    virtual void resumeReading(const ConnRef& conn) = 0;

    // The fan-out roster of a conference: its members' downlinks by number. Seat changes and
    // fan-outs of one conference take effect in the order they are called (any thread); a
    // fan-out reaches the seats of every addSeat called before it and none removed before it.
    // The engine keeps the roster on the conference's home loop, which delivers without
    // locks; these defaults, for servers without loops, walk it on the calling thread.
    virtual void addSeat(const std::shared_ptr<Conference>& c, uint16_t number, const ConnRef& downlink);
    virtual void removeSeat(const std::shared_ptr<Conference>& c, uint16_t number);
    // Sends the frame to every seat but `except`, or with `only` set to that seat alone.
    virtual void fanOut(const std::shared_ptr<Conference>& c, uint16_t except, uint16_t only,
                        const SharedBytes& frame);
};

}  // namespace QVN
