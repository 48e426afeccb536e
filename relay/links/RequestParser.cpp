/*
 * Turns the first bytes of each connection into a bound link. A HeadReader starts in Collecting
 * and gathers the request head. A CONNECT head gets an immediate reply, and the reader keeps
 * collecting. Any other head must name a link word; makeHandler then builds a downlink or uplink
 * handler. The connection is settled on its conference's loop, and from then on (Bound) every new
 * byte goes to that handler. Refused is final: later input is discarded. For a POST-bound uplink
 * with a Content-Length, bodyRemaining_ drops bytes past the body and finishes the connection once
 * the body is fully delivered.
 */
#include "relay/links/RequestParser.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "relay/engine/SocketObj.h"
#include "relay/links/DownLinkHandler.h"
#include "relay/links/SocketHandler.h"
#include "relay/links/UpLinkHandler.h"
#include "relay/meeting/Conference.h"
#include "relay/meeting/Participant.h"
#include "relay/meeting/ParticipantDirectory.h"
#include "wire/Bytes.h"
#include "wire/RequestHead.h"

namespace QVN {

namespace {

bool equalsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // The cast to unsigned char keeps std::tolower defined for bytes above 127.
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

std::shared_ptr<SocketHandler> makeHandler(BaseServer& server, const ConnRef& conn, const LinkHead& head,
                                           ParticipantDirectory& participants, ConferenceManager& manager) {
    switch (wire::linkKindOf(head.linkWord)) {
        case wire::LinkKind::Downlink: {
            // A downlink may not take over the tunnel id of a live member from elsewhere (its
            // record would take the member's place for every uplink bound afterwards).
            std::shared_ptr<Participant> existing = participants.find(head.tunnelId);
            // With the address check off, a downlink naming a joined member's id is refused even
            // from that member's own address.
            if (existing && existing->joined() &&
                (!participants.checkPeerAddress || existing->peer() != head.peer))
                return nullptr;
            return DownLinkHandler::create(server, conn, head.tunnelId, head.peer, participants, manager);
        }
        case wire::LinkKind::Uplink:
            return UpLinkHandler::create(server, conn, head.tunnelId, head.boundByPost, head.peer, participants,
                                         manager);
        case wire::LinkKind::None:
            break;
    }
    return nullptr;
}

// Lines are split at either '\r' or '\n'. A CRLF therefore leaves an empty line, which has no
// colon and is skipped. The first line (the request line) is skipped too. Example:
// "Content-Length:  42 " gives 42, while "42x", "+42", an empty value or a number above 2^64-1
// give nullopt.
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
        // Only the first Content-Length line counts; an invalid one yields nullopt even if a valid
        // one follows.
        if (ec != std::errc() || p != value.data() + value.size()) return std::nullopt;
        return n;
    }
    return std::nullopt;
}

HeadReader::HeadReader(BaseServer& server, ConnRef conn, std::string peer, ParticipantDirectory& participants,
                       ConferenceManager& manager)
    : server_(server), conn_(conn), participants_(participants), manager_(manager) {
    head_.peer = std::move(peer);
}

HandlerFactory linkHandlerFactory(BaseServer& server, ParticipantDirectory& participants,
                                  ConferenceManager& manager) {
    // The lambda holds references only, so server, participants and manager must outlive every
    // HeadReader it makes.
    return [&server, &participants, &manager](const ConnRef& conn, const std::string& peer) {
        return std::make_shared<HeadReader>(server, conn, peer, participants, manager);
    };
}

void HeadReader::onClosed() {
    // link_ is emptied before the call, so a second onClosed reaches no handler.
    if (std::shared_ptr<SocketHandler> link = std::move(link_)) link->onClosed();
}

void HeadReader::refuse(SocketObj& conn) {
    // No reply. Later bytes are not a head of their own, so the connection is closed rather
    // than left open for nothing.
    state_ = State::Refused;
    conn.receiveBuffer.clear();
    server_.closeConnection(conn_);
}

void HeadReader::onData(SocketObj& conn, std::size_t fresh) {
    switch (state_) {
        case State::Refused:
            conn.receiveBuffer.clear();
            return;
        case State::Bound:
            // fresh bytes sit at the end of the buffer. Example: 10 body bytes remaining and fresh
            // 25 gives take 10; the last 15 bytes are cut and 0 remain.
            if (bodyRemaining_) {
                // Bytes after the body of a POST are not the link's.
                std::size_t take = static_cast<std::size_t>(std::min<uint64_t>(*bodyRemaining_, fresh));
                conn.receiveBuffer.truncate(conn.receiveBuffer.size() - (fresh - take));
                *bodyRemaining_ -= take;
            }
            deliver(conn);
            return;
        case State::Collecting:
            collect(conn);
            return;
    }
}

void HeadReader::deliver(SocketObj& conn) {
    // A negative result means the link refused the stream, so this reader stops accepting input
    // too.
    if (link_->onData(conn) < 0) {
        state_ = State::Refused;  // whatever else arrives is ignored
        conn.receiveBuffer.clear();
        return;
    }
    // While reading is paused, frames may still wait in the buffer, so the connection is not
    // finished here.
    if (!conn.readPaused && bodyRemaining_ && *bodyRemaining_ == 0) server_.finishConnection(conn_);
}

void HeadReader::collect(SocketObj& conn) {
    ByteBuffer& buf = conn.receiveBuffer;
    // A CONNECT head returns the connection to collecting; what follows it is the next head.
    while (state_ == State::Collecting) {
        std::string_view buffered = wire::asChars(buf.readable());
        std::size_t e = wire::findHeadEnd(buffered);
        if (e == std::string_view::npos) {
            // A head that has not ended yet but already exceeds the limit will never be accepted.
            if (buffered.size() > kMaxHeadSize) refuse(conn);
            return;
        }
        if (e > kMaxHeadSize) {
            refuse(conn);
            return;
        }
        std::string head(buffered.substr(0, e));
        // Drops the head and the four bytes that end it; what remains is body or frames.
        buf.consume(e + 4);
        wire::ParsedHead parsed = wire::parseRequestHead(head);
        if (parsed.form == wire::HeadForm::Connect) {
            server_.postSend(conn_, wire::asBytes(wire::kConnectReply));
            // Any bytes after a CONNECT head are parsed as a new head in the next round of the
            // loop.
            continue;
        }
        if (!parsed.request || wire::linkKindOf(parsed.request->linkWord) == wire::LinkKind::None) {
            refuse(conn);
            return;
        }
        head_.linkWord = std::move(parsed.request->linkWord);
        head_.tunnelId = std::move(parsed.request->tunnelId);
        head_.conferenceName = std::move(parsed.request->conferenceName);
        head_.boundByPost = parsed.form == wire::HeadForm::Http && head.starts_with("POST");
        if (head_.boundByPost && wire::linkKindOf(head_.linkWord) == wire::LinkKind::Uplink) {
            // Without a valid Content-Length, bodyRemaining_ stays empty: nothing is trimmed, and
            // only the client's close ends the link.
            bodyRemaining_ = contentLength(head);
            if (bodyRemaining_) {
                // Example: with Content-Length 100 and 130 bytes buffered, the buffer is cut to
                // 100 and 0 remain; with 40 bytes buffered, 60 remain.
                if (buf.size() > *bodyRemaining_) buf.truncate(static_cast<std::size_t>(*bodyRemaining_));
                *bodyRemaining_ -= buf.size();
            }
        }
        // head_.peer was set in the constructor, so address checks see the remote end.
        link_ = makeHandler(server_, conn_, head_, participants_, manager_);
        if (!link_) {
            // Refused by the binding rules: no reply, and the connection is closed.
            refuse(conn);
            return;
        }
        state_ = State::Bound;
        // Both links of every member of a conference live on its home loop.
        server_.settle(conn_, loopHash(head_.conferenceName));
        link_->onStart();
        if (!buf.empty()) {
            deliver(conn);
        } else if (!conn.readPaused && bodyRemaining_ && *bodyRemaining_ == 0) {
            server_.finishConnection(conn_);
        }
        return;
    }
}

}  // namespace QVN
