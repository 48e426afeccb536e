// ConnectionHandler: what the engine calls for one connection, and the factory the engine is
// given at start-up to make one for each connection it hands to a loop. The engine knows only
// bytes: it reads into the connection's receive buffer and tells the handler; what the bytes
// mean (heads, frames, members) is the handler's business.
//
// Both calls run on the loop that owns the connection, never inside another handler call of
// the same connection. The connection holds its handler until it is freed, after onClosed.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "relay/engine/BaseServer.h"

namespace QVN {

struct SocketObj;

class ConnectionHandler {
public:
    virtual ~ConnectionHandler() = default;
    // Bytes are in conn.receiveBuffer, `fresh` of them just read and appended at its end (0
    // when reading resumed after a pause and the bytes left then are offered again). Consume
    // whole units from the front; leave the rest for the next read.
    virtual void onData(SocketObj& conn, std::size_t fresh) = 0;
    // The connection has been closed and is about to be freed; later posts find nothing.
    virtual void onClosed() = 0;
};

// Makes the handler of a connection just handed to a loop (that loop's thread). `peer` is the
// numeric address of the remote end. None refuses the connection: it is closed.
using HandlerFactory =
    std::function<std::shared_ptr<ConnectionHandler>(const ConnRef& conn, const std::string& peer)>;

}  // namespace QVN
