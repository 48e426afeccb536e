// SocketHandler: the base of the relay's object for one bound link. A handler is owned by its
// participant record and kept alive by its connection's head reader while that is open, so the
// loop can call it without racing a destruction on the worker thread.
// onStart, onData and onClosed run on the loop that owns the connection; sendFrame on any
// thread.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "relay/engine/BaseServer.h"

namespace QVN {

struct SocketObj;

class SocketHandler {
public:
    virtual ~SocketHandler() = default;
    // The connection is gone; later sends do nothing.
    virtual void onClosed() {}
    // The handler has just been bound: send the reply head.
    virtual void onStart() {}
    // Bytes are in the connection's receive buffer; consume whole frames from its front.
    // Returns -1 when the stream was refused (the connection is then closing), else 0.
    virtual int onData(SocketObj& /*conn*/) { return 0; }
    // One frame, header and payload, posted as one unit.
    virtual int sendFrame(uint8_t /*type*/, std::span<const uint8_t> /*payload*/) { return 0; }
};

// Frames and posts one frame on a connection (the shared body of the handlers' sendFrame).
int sendFrameOn(BaseServer& server, const ConnRef& conn, uint8_t type,
                std::span<const uint8_t> payload);

// Takes every whole frame from the front of the connection's receive buffer, in order, and
// calls sink(type, payload) for each; the rest stays for the next read. Stops early when the
// sink paused reading (back-pressure): the remaining frames wait for resumeReading. A frame
// announcing a payload over kMaxReceivedPayload closes the connection and returns false.
// The loop that owns the connection.
bool consumeFrames(BaseServer& server, SocketObj& conn,
                   const std::function<void(uint8_t, std::span<const uint8_t>)>& sink);

// Largest payload accepted from a client; a longer announced length closes the link. Far above
// every legitimate frame (binary frames are at most 16379 bytes, control messages a few KiB).
constexpr uint32_t kMaxReceivedPayload = 64 * 1024;

}  // namespace QVN
