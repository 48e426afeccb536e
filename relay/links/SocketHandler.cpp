#include "relay/links/SocketHandler.h"

#include "relay/engine/SocketObj.h"
#include "wire/TunnelFrame.h"

namespace QVN {

int sendFrameOn(BaseServer& server, const ConnRef& conn, uint8_t type,
                std::span<const uint8_t> payload) {
    wire::Bytes block = wire::encodeFrame(type, payload);
    server.postSend(conn, block);
    return 0;
}

bool consumeFrames(BaseServer& server, SocketObj& conn,
                   const std::function<void(uint8_t, std::span<const uint8_t>)>& sink) {
    ByteBuffer& buf = conn.receiveBuffer;
    // Frames are handed out of the buffer in place; it is consumed once they are all out,
    // since a sink must not see the bytes under its payload move.
    std::size_t offset = 0;
    while (offset < buf.size() && !conn.readPaused) {
        wire::DecodeResult r = wire::decodeFrame(buf.readable().subspan(offset), kMaxReceivedPayload);
        if (r.status == wire::DecodeStatus::Incomplete) break;
        if (r.status == wire::DecodeStatus::TooLarge) {
            buf.clear();  // whatever else arrives is ignored
            server.closeConnection(conn.ref());
            return false;
        }
        sink(r.frame.type, r.frame.payload);
        offset += r.consumed;
    }
    buf.consume(offset);
    return true;
}

}  // namespace QVN
