/*
 * Serves a participant's downlink connection. Creating the handler also creates the Participant
 * for the tunnel id and peer address, ties the two together and files the participant in the
 * directory. On start it sends the link reply. Incoming frames are drained, and keep-alives are
 * echoed back. On close the participant either leaves its conference through the manager or, when
 * downlinkLost returns false, is removed from the directory.
 */
#include "relay/links/DownLinkHandler.h"

#include <cstdio>

#include "relay/meeting/ConferenceManager.h"
#include "relay/meeting/Participant.h"
#include "relay/meeting/ParticipantDirectory.h"
#include "wire/Bytes.h"
#include "wire/FrameTypes.h"
#include "wire/RequestHead.h"
#include "wire/TunnelFrame.h"

namespace QVN {

std::shared_ptr<DownLinkHandler> DownLinkHandler::create(BaseServer& server, ConnRef conn,
                                                         const std::u16string& tunnelId,
                                                         const std::string& peer,
                                                         ParticipantDirectory& directory,
                                                         ConferenceManager& manager) {
    auto handler = std::make_shared<DownLinkHandler>(server, conn, directory, manager);
    auto participant = std::make_shared<Participant>(tunnelId, peer);
    participant->setDownlink(handler);
    handler->participant_ = participant;
    // The participant is fully tied to this handler before the directory can hand it out.
    directory.insert(participant);
    std::printf("create DownLinkHandler\n");
    return handler;
}

DownLinkHandler::DownLinkHandler(BaseServer& server, ConnRef conn, ParticipantDirectory& directory,
                                 ConferenceManager& manager)
    : server_(server), conn_(conn), directory_(directory), manager_(manager) {}

void DownLinkHandler::onStart() { server_.postSend(conn_, wire::asBytes(wire::kLinkReply)); }

int DownLinkHandler::onData(SocketObj& conn) {
    // A false result from consumeFrames is reported as -1. A keep-alive is answered with an empty
    // keep-alive frame.
    bool kept = consumeFrames(server_, conn, [&](uint8_t type, std::span<const uint8_t>) {
        if (type == wire::kKeepAliveType) sendFrame(wire::kKeepAliveType, {});
        // Anything else on a downlink is consumed and ignored.
    });
    return kept ? 0 : -1;
}

int DownLinkHandler::sendFrame(uint8_t type, std::span<const uint8_t> payload) {
    return sendFrameOn(server_, conn_, type, payload);
}

void DownLinkHandler::closeLink() { server_.closeConnection(conn_); }

void DownLinkHandler::finishLink() { server_.finishConnection(conn_); }

void DownLinkHandler::onClosed() {
    // Moving the pointer out makes a second onClosed do nothing, and it drops the handler's hold
    // on the participant before the participant is handed on.
    std::shared_ptr<Participant> p = std::move(participant_);
    if (!p) return;
    if (p->downlinkLost()) {
        manager_.leaveOnLinkLoss(p);
    } else {
        // Nobody can reach a participant without its downlink: drop its directory entry now,
        // so that connections that never join do not pile up records.
        directory_.removeAndRetire(p);
    }
}

}  // namespace QVN
