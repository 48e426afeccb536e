// The receive routine: every chunk a connection receives passes through here on the completion
// thread. Before binding it collects the request head, answers CONNECT, recognises the link
// and asks the engine to bind a handler; afterwards it stores the bytes and calls the handler.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

namespace QVN {

class BaseServer;
class ConferenceManager;
class ParticipantDirectory;
class SocketHandler;
struct SocketObj;

// Bytes of a request head that has not ended; more closes the connection.
constexpr std::size_t kMaxHeadSize = 16 * 1024;

void receiveBytes(BaseServer& server, SocketObj* conn, std::span<const uint8_t> bytes);

// The handler for a connection whose head named a link word: a downlink, an uplink, or none.
std::shared_ptr<SocketHandler> makeHandler(BaseServer& server, SocketObj& conn,
                                           ParticipantDirectory& participants,
                                           ConferenceManager& manager);

// The value of a Content-Length header line in an HTTP head, if it has a valid one.
std::optional<uint64_t> contentLength(std::string_view head);

}  // namespace QVN
