// The receive routine: every chunk a connection receives passes through here on the completion
// thread. Before binding it collects the request head, answers CONNECT, recognises the link
// and asks the engine to bind a handler; afterwards it stores the bytes and calls the handler.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace QVN {

class NetServer;
struct SocketObj;

void receiveBytes(NetServer& server, SocketObj* conn, std::span<const uint8_t> bytes);

// The value of a Content-Length header line in an HTTP head, if it has a valid one.
std::optional<uint64_t> contentLength(std::string_view head);

}  // namespace QVN
