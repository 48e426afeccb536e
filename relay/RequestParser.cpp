/*
 * Handles every chunk a connection receives, in two phases kept in the record's headState. While
 * Collecting, bytes pile up in receiveBuffer until a whole request head is there. A CONNECT head
 * gets its reply and the next head is looked for. Any other head must name a link: its words are
 * stored on the record, a POST-bound uplink gets its body length, and the engine binds a handler,
 * which is started and handed the bytes that followed the head. Once Bound, each chunk is appended
 * and passed to the handler. Once Refused, chunks are dropped.
 */
#include "relay/RequestParser.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "relay/BaseServer.h"
#include "relay/DownLinkHandler.h"
#include "relay/Participant.h"
#include "relay/ParticipantDirectory.h"
#include "relay/UpLinkHandler.h"
#include "relay/SocketHandler.h"
#include "relay/SocketObj.h"
#include "wire/Bytes.h"
#include "wire/RequestHead.h"

namespace QVN {

namespace {

// ASCII case-insensitive comparison. The size test comes first so std::equal never reads past b,
// and each char is cast to unsigned char because std::tolower on a negative value is undefined.
bool equalsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

// Picks the handler from the link kind of the stored link word. A null result means the connection
// gets no handler.
std::shared_ptr<SocketHandler> makeHandler(BaseServer& server, SocketObj& conn,
                                           ParticipantDirectory& participants,
                                           ConferenceManager& manager) {
    switch (wire::linkKindOf(conn.linkWord)) {
        case wire::LinkKind::Downlink: {
            // A downlink may not take over the tunnel id of a live member from elsewhere (its
            // record would take the member's place for every uplink bound afterwards).
            std::shared_ptr<Participant> existing = participants.find(conn.tunnelId);
            // A joined record with the same tunnel id blocks the downlink when the address check
            // is off, or when it is on and the peer differs. So a same-address reconnect passes
            // only with checkPeerAddress set.
            if (existing && existing->joined() &&
                (!participants.checkPeerAddress || existing->peer() != conn.peer))
                return nullptr;
            return DownLinkHandler::create(server, conn.ref(), conn.tunnelId, conn.peer, participants, manager);
        }
        case wire::LinkKind::Uplink:
            return UpLinkHandler::create(server, conn.ref(), conn.tunnelId, conn.boundByPost, conn.peer,
                                         participants, manager);
        case wire::LinkKind::None:
            break;
    }
    return nullptr;
}

// Scans the head line by line and skips the request line. Splitting on CR or LF alone turns each
// CRLF into an extra empty line, which has no colon and is skipped. Only the first Content-Length
// line counts. For example, "Content-Length: 42" trims to "42" and yields 42, while "12a", "-1",
// an empty value or a number beyond uint64 yields nullopt without looking further.
std::optional<uint64_t> contentLength(std::string_view head) {
    std::size_t pos = 0;
    bool first = true;
    while (pos < head.size()) {
        std::size_t end = head.find_first_of("\r\n", pos);
        if (end == std::string_view::npos) end = head.size();
        std::string_view line = head.substr(pos, end - pos);
        pos = end + 1;
        if (first) {
            first = false;
            continue;
        }
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view name = line.substr(0, colon);
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
        if (!equalsNoCase(name, "Content-Length")) continue;
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
        uint64_t n = 0;
        auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
        if (ec != std::errc() || p != value.data() + value.size()) return std::nullopt;
        return n;
    }
    return std::nullopt;
}

void receiveBytes(BaseServer& server, SocketObj* conn, std::span<const uint8_t> bytes) {
    // Chunks for a connection already marked for freeing, or refused, are dropped unread.
    if (conn->freeAtPassEnd || conn->headState == HeadState::Refused) return;

    if (conn->headState == HeadState::Bound) {
        // Body bytes past Content-Length are discarded. With 10 remaining and 25 arriving, 10 are
        // kept and 0 remain.
        if (conn->bodyRemaining) {
            std::size_t take = static_cast<std::size_t>(std::min<uint64_t>(*conn->bodyRemaining, bytes.size()));
            bytes = bytes.first(take);
            *conn->bodyRemaining -= take;
        }
        conn->receiveBuffer.insert(conn->receiveBuffer.end(), bytes.begin(), bytes.end());
        if (!conn->handler) return;
        // A local copy keeps the handler alive even if onData leads to the record's handler being
        // dropped.
        std::shared_ptr<SocketHandler> h = conn->handler;
        h->onData(*conn);
        // The connection ends only after the whole body has arrived and reading is not paused.
        // finishConnection closes it once queued output is written.
        if (!conn->readPaused && conn->bodyRemaining && *conn->bodyRemaining == 0)
            server.finishConnection(conn->ref());
        return;
    }

    conn->receiveBuffer.insert(conn->receiveBuffer.end(), bytes.begin(), bytes.end());
    // A CONNECT head returns the connection to collecting; what follows it is the next head.
    while (conn->headState == HeadState::Collecting) {
        std::string_view buffered = wire::asChars(conn->receiveBuffer);
        std::size_t e = wire::findHeadEnd(buffered);
        if (e == std::string_view::npos) {
            // Without an end marker the head waits for more bytes, unless it already exceeds
            // kMaxHeadSize.
            if (buffered.size() > kMaxHeadSize) {
                conn->headState = HeadState::Refused;
                server.closeConnection(conn->ref());
            }
            return;
        }
        if (e > kMaxHeadSize) {
            conn->headState = HeadState::Refused;
            server.closeConnection(conn->ref());
            return;
        }
        std::string head(buffered.substr(0, e));
        // Removes the head and the four bytes of its end marker. Whatever followed stays as the
        // first body or frame bytes.
        conn->receiveBuffer.erase(conn->receiveBuffer.begin(),
                                  conn->receiveBuffer.begin() + static_cast<std::ptrdiff_t>(e + 4));
        wire::ParsedHead parsed = wire::parseRequestHead(head);
        if (parsed.form == wire::HeadForm::Connect) {
            // The state stays Collecting, so the loop parses the next head from what remains.
            server.postSend(conn->ref(), wire::asBytes(wire::kConnectReply));
            continue;
        }
        if (!parsed.request || wire::linkKindOf(parsed.request->linkWord) == wire::LinkKind::None) {
            // No reply and no handler. Later bytes are not a head of their own, so the
            // connection is closed rather than left open for nothing.
            conn->headState = HeadState::Refused;
            conn->receiveBuffer.clear();
            server.closeConnection(conn->ref());
            return;
        }
        conn->linkWord = std::move(parsed.request->linkWord);
        conn->tunnelId = std::move(parsed.request->tunnelId);
        conn->conferenceName = std::move(parsed.request->conferenceName);
        // Only an HTTP head beginning with exactly "POST" (case-sensitive) counts as POST-bound.
        conn->boundByPost = parsed.form == wire::HeadForm::Http && head.starts_with("POST");
        if (conn->boundByPost && wire::linkKindOf(conn->linkWord) == wire::LinkKind::Uplink) {
            // For Content-Length 100, 30 buffered bytes leave 70 to come. 150 buffered bytes are
            // cut to 100, leaving 0. Without a valid length, bodyRemaining is empty and the parser
            // never finishes the connection.
            conn->bodyRemaining = contentLength(head);
            if (conn->bodyRemaining) {
                if (conn->receiveBuffer.size() > *conn->bodyRemaining)
                    conn->receiveBuffer.resize(static_cast<std::size_t>(*conn->bodyRemaining));
                *conn->bodyRemaining -= conn->receiveBuffer.size();
            }
        }
        server.bindHandler(*conn);
        // The state is set after binding, whether or not a handler came back. The next test then
        // turns a refusal into Refused.
        conn->headState = HeadState::Bound;
        std::shared_ptr<SocketHandler> h = conn->handler;
        if (!h) {
            // Refused by the binding rules: no reply, and the connection is closed.
            conn->headState = HeadState::Refused;
            conn->receiveBuffer.clear();
            server.closeConnection(conn->ref());
            return;
        }
        // Started before any buffered bytes are delivered, so the handler's opening reply is
        // queued ahead of anything it sends in answer to them.
        h->onStart();
        if (!conn->receiveBuffer.empty()) h->onData(*conn);
        if (!conn->readPaused && conn->bodyRemaining && *conn->bodyRemaining == 0)
            server.finishConnection(conn->ref());
        return;
    }
}

}  // namespace QVN
