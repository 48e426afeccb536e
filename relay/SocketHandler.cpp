/*
 * Helpers shared by the link handlers. One encodes a single frame and posts it on a connection.
 * The other decodes whole frames from the front of a connection's receive buffer, hands each to a
 * callback, and removes what was consumed.
 */
#include "relay/SocketHandler.h"

#include "relay/SocketObj.h"
#include "wire/TunnelFrame.h"

namespace QVN {

// The return value of postSend is not passed on: the result is always 0.
int sendFrameOn(BaseServer& server, const ConnRef& conn, uint8_t type,
                std::span<const uint8_t> payload) {
    wire::Bytes block = wire::encodeFrame(type, payload);
    server.postSend(conn, block);
    return 0;
}

void consumeFrames(BaseServer& server, SocketObj& conn,
                   const std::function<void(uint8_t, std::span<const uint8_t>)>& sink) {
    std::vector<uint8_t>& buf = conn.receiveBuffer;
    std::size_t offset = 0;
    // Stops at the end of the buffer, when the sink moves the connection out of Bound, or when
    // reading is paused. In that last case the undelivered frames stay buffered.
    while (offset < buf.size() && conn.headState == HeadState::Bound && !conn.readPaused) {
        wire::DecodeResult r = wire::decodeFrame(std::span<const uint8_t>(buf).subspan(offset),
                                                 kMaxReceivedPayload);
        if (r.status == wire::DecodeStatus::Incomplete) break;
        if (r.status == wire::DecodeStatus::TooLarge) {
            conn.headState = HeadState::Refused;  // ignore whatever else arrives
            buf.clear();
            server.closeConnection(conn.ref());
            return;
        }
        sink(r.frame.type, r.frame.payload);
        offset += r.consumed;
    }
    // The sink changed the state, for example by refusing or closing the connection, so the rest
    // is discarded.
    if (conn.headState != HeadState::Bound) {
        buf.clear();
        return;
    }
    // The consumed prefix is erased once, not after every frame.
    buf.erase(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(offset));
}

}  // namespace QVN
