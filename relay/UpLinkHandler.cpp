/*
 * Binds one participant's sending link. create looks up the record by tunnel id and registers the
 * new handler as its uplink. onStart queues the link reply. onData decodes frames and answers
 * keep-alives, routes binary frames by recipient number, and passes text frames to the conference
 * manager. With no record, binary and text frames are dropped. onClosed drops the record, and only
 * a direct uplink's loss makes a joined participant leave.
 */
#include "relay/UpLinkHandler.h"

#include <cstdio>

#include "relay/ConferenceManager.h"
#include "relay/Participant.h"
#include "relay/ParticipantDirectory.h"
#include "wire/Bytes.h"
#include "wire/RequestHead.h"
#include "wire/TunnelFrame.h"
#include "wire/Utf.h"

namespace QVN {

std::shared_ptr<UpLinkHandler> UpLinkHandler::create(BaseServer& server, ConnRef conn,
                                                     const std::u16string& tunnelId, bool boundByPost,
                                                     ParticipantDirectory& directory,
                                                     ConferenceManager& manager) {
    auto handler = std::make_shared<UpLinkHandler>(server, conn, boundByPost, manager);
    // Without a record, participant_ stays null and every later binary or text frame is ignored.
    if (auto participant = directory.find(tunnelId)) {
        participant->setUplink(handler);
        handler->participant_ = std::move(participant);
    }
    std::printf("create UpLinkHandler\n");
    return handler;
}

UpLinkHandler::UpLinkHandler(BaseServer& server, ConnRef conn, bool boundByPost,
                             ConferenceManager& manager)
    : server_(server), conn_(conn), boundByPost_(boundByPost), manager_(manager) {}

void UpLinkHandler::onStart() { server_.postSend(conn_, wire::asBytes(wire::kLinkReply)); }

int UpLinkHandler::onData(SocketObj& conn) {
    consumeFrames(server_, conn, [&](uint8_t type, std::span<const uint8_t> payload) {
        switch (wire::frameKind(type)) {
            case wire::FrameKind::KeepAlive:
                // A keep-alive is answered with a keep-alive of empty payload.
                sendFrame(wire::kKeepAliveType, {});
                break;
            case wire::FrameKind::Binary:
                // Too short to carry an address, or longer than a relayed frame may be: dropped.
                if (!participant_ || payload.size() < wire::kParticipantNumberSize ||
                    payload.size() > wire::kMaxBinaryPayload)
                    break;
                // The first kParticipantNumberSize bytes are read as a 16-bit recipient number;
                // the rest is the routed payload.
                manager_.routeBinary(*participant_, type, wire::readUint16(payload.data()),
                                     payload.subspan(wire::kParticipantNumberSize));
                break;
            case wire::FrameKind::Text:
                // The text payload is decoded from UTF-16LE before it reaches the manager.
                if (participant_) manager_.onTextFrame(participant_, type, wire::utf16leToText(payload));
                break;
        }
    });
    return 0;
}

int UpLinkHandler::sendFrame(uint8_t type, std::span<const uint8_t> payload) {
    return sendFrameOn(server_, conn_, type, payload);
}

void UpLinkHandler::closeLink() { server_.closeConnection(conn_); }

void UpLinkHandler::onClosed() {
    // Moving the pointer out releases the handler's hold on the record, even when no leave
    // follows.
    std::shared_ptr<Participant> p = std::move(participant_);
    if (p && !boundByPost_ && p->joined()) manager_.leaveOnLinkLoss(p);
}

}  // namespace QVN
