// HeadReader: the handler the engine is given for every connection. Before binding it collects
// the request head, answers CONNECT, recognises the link, makes its handler (a downlink, an
// uplink, or none) and settles the connection on the loop of its conference; afterwards it
// hands the bytes to the link handler, and ends a POST-bound uplink with its body.
// Runs on the loop that owns the connection, as the engine calls it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "relay/engine/ConnectionHandler.h"

namespace QVN {

class ConferenceManager;
class ParticipantDirectory;
class SocketHandler;

// Bytes of a request head that has not ended; more closes the connection.
constexpr std::size_t kMaxHeadSize = 16 * 1024;

// What a parsed head says about the link it opens.
struct LinkHead {
    std::u16string linkWord, tunnelId, conferenceName;
    std::string peer;  // numeric address of the remote end
    bool boundByPost = false;
};

class HeadReader final : public ConnectionHandler {
public:
    HeadReader(BaseServer& server, ConnRef conn, std::string peer, ParticipantDirectory& participants,
               ConferenceManager& manager);

    void onData(SocketObj& conn, std::size_t fresh) override;
    void onClosed() override;

    // The bound link, if any (tests and fuzz targets).
    const std::shared_ptr<SocketHandler>& link() const { return link_; }

private:
    enum class State : uint8_t { Collecting, Bound, Refused };
    void collect(SocketObj& conn);
    void refuse(SocketObj& conn);
    // Hands the buffered bytes to the link, then ends a POST whose body is complete.
    void deliver(SocketObj& conn);

    BaseServer& server_;
    const ConnRef conn_;
    ParticipantDirectory& participants_;
    ConferenceManager& manager_;
    State state_ = State::Collecting;
    LinkHead head_;
    // For a POST-bound uplink with a Content-Length: body bytes still to come.
    std::optional<uint64_t> bodyRemaining_;
    std::shared_ptr<SocketHandler> link_;
};

// The engine's handler factory: a head reader for each connection.
HandlerFactory linkHandlerFactory(BaseServer& server, ParticipantDirectory& participants,
                                  ConferenceManager& manager);

// The handler for a connection whose head named a link word: a downlink, an uplink, or none.
std::shared_ptr<SocketHandler> makeHandler(BaseServer& server, const ConnRef& conn, const LinkHead& head,
                                           ParticipantDirectory& participants, ConferenceManager& manager);

// The value of a Content-Length header line in an HTTP head, if it has a valid one.
std::optional<uint64_t> contentLength(std::string_view head);

}  // namespace QVN
