#include "relay/links/UpLinkHandler.h"

#include <cstdio>
#include <cstdlib>

#include "relay/meeting/FanOut.h"
#include "relay/meeting/Participant.h"
#include "relay/meeting/ParticipantDirectory.h"
#include "wire/Bytes.h"
#include "wire/ControlMessages.h"
#include "wire/FrameTypes.h"
#include "wire/RequestHead.h"
#include "wire/TunnelFrame.h"
#include "wire/Utf.h"

namespace QVN {

std::shared_ptr<UpLinkHandler> UpLinkHandler::create(BaseServer& server, ConnRef conn,
                                                     const std::u16string& tunnelId, bool boundByPost,
                                                     const std::string& peer, ParticipantDirectory& directory,
                                                     ConferenceManager& manager) {
    auto handler = std::make_shared<UpLinkHandler>(server, conn, boundByPost, manager);
    std::shared_ptr<Participant> participant = directory.find(tunnelId);
    // A tunnel id is no secret (every member sees every id): from another address than the
    // record's downlink, the link gets no record.
    if (participant && directory.checkPeerAddress && participant->peer() != peer) participant.reset();
    if (participant) {
        // Only uplink handlers are ever set as a record's uplink.
        auto current = std::static_pointer_cast<UpLinkHandler>(participant->uplink());
        bool currentLive = current && current->open();
        if (!currentLive || (boundByPost && current->boundByPost())) {
            // The first uplink, one after a lost one, or the next request of the HTTP variant.
            participant->setUplink(handler);
        } else if (!directory.checkPeerAddress) {
            // Without the address check nothing tells this link from a stranger's: the live
            // uplink stays, the newcomer is closed.
            return nullptr;
        }
        // Otherwise an extra link from the member's own address: its chat and binary frames
        // count as the member's, but it does not replace the current uplink.
        handler->participant_ = std::move(participant);
    }
    std::printf("create UpLinkHandler\n");
    return handler;
}

UpLinkHandler::UpLinkHandler(BaseServer& server, ConnRef conn, bool boundByPost,
                             ConferenceManager& manager)
    : server_(server), conn_(conn), boundByPost_(boundByPost), manager_(manager) {}

void UpLinkHandler::onStart() { server_.postSend(conn_, wire::asBytes(wire::kLinkReply)); }

bool UpLinkHandler::open() const {
    locking::MutexLock g(flowMutex_);
    return open_;
}

const Participant::Membership& UpLinkHandler::membership() {
    uint64_t epoch = participant_->membershipEpoch();
    if (epoch != cachedEpoch_) {
        cached_ = participant_->membership();
        cachedEpoch_ = epoch;
    }
    return cached_;
}

bool UpLinkHandler::isCurrent() const { return participant_ && participant_->uplink().get() == this; }

bool UpLinkHandler::idle() const {
    locking::MutexLock g(flowMutex_);
    return outstanding_ == 0;
}

bool UpLinkHandler::beginRequest(uint8_t type) {
    locking::MutexLock g(flowMutex_);
    ++outstanding_;
    if (type == wire::uplink::JoinRequest) joinOutstanding_ = true;
    bool overLimit = outstanding_ >= kMaxOutstanding;
    if (overLimit && !joinOutstanding_ && std::getenv("MARIVOLTE_TRACE"))
        std::fputs("TSMsgStore::addMsg overflow\r\n", stderr);
    if (joinOutstanding_ || overLimit) paused_ = true;
    return paused_;
}

void UpLinkHandler::requestDone(uint8_t type) {
    bool resume = false;
    {
        locking::MutexLock g(flowMutex_);
        --outstanding_;
        if (type == wire::uplink::JoinRequest) joinOutstanding_ = false;
        // Read on once the worker has caught up with this link.
        if (paused_ && !joinOutstanding_ && outstanding_ <= kMaxOutstanding / 2) {
            paused_ = false;
            resume = true;
        }
    }
    if (resume) server_.resumeReading(conn_);
}

int UpLinkHandler::onData(SocketObj& conn) {
    bool kept = consumeFrames(server_, conn, [&](uint8_t type, std::span<const uint8_t> payload) {
        switch (wire::frameKind(type)) {
            case wire::FrameKind::KeepAlive:
                sendFrame(wire::kKeepAliveType, {});
                break;
            case wire::FrameKind::Binary:
                // Too short to carry an address, or longer than a relayed frame may be: dropped.
                if (!participant_ || payload.size() < wire::kParticipantNumberSize ||
                    payload.size() > wire::kMaxBinaryPayload)
                    break;
                if (const Participant::Membership& m = membership(); m.conference)
                    routeBinary(server_, m.conference, m.number, type, wire::readUint16(payload.data()),
                                payload.subspan(wire::kParticipantNumberSize));
                break;
            case wire::FrameKind::Text:
                if (!participant_) break;
                switch (type) {
                    case wire::uplink::LeaveNotice:
                    case wire::uplink::PresentRequest:
                    case wire::uplink::PresentEnd:
                        // Only from the member's own current uplink.
                        if (!isCurrent()) return;
                        break;
                    default:
                        break;
                }
                if (type == wire::uplink::ChatMessage && idle()) {
                    // Nothing of this link waits for the worker, so the line needs no hop
                    // there to keep its order: relayed from here, on the home loop at once.
                    ConferenceManager::chatNow(server_, membership(), wire::utf16leToText(payload));
                } else if (type == wire::uplink::JoinRequest || type == wire::uplink::LeaveNotice ||
                           type == wire::uplink::ChatMessage) {
                    bool pause = beginRequest(type);
                    manager_.queueRequest(participant_, type, wire::utf16leToText(payload), shared_from_this());
                    if (pause) server_.pauseReading(conn_);
                } else {
                    manager_.onTextFrame(participant_, type, wire::utf16leToText(payload));
                }
                break;
        }
    });
    return kept ? 0 : -1;
}

int UpLinkHandler::sendFrame(uint8_t type, std::span<const uint8_t> payload) {
    return sendFrameOn(server_, conn_, type, payload);
}

void UpLinkHandler::closeLink() { server_.closeConnection(conn_); }

void UpLinkHandler::finishLink() { server_.finishConnection(conn_); }

void UpLinkHandler::onClosed() {
    {
        locking::MutexLock g(flowMutex_);
        open_ = false;
    }
    cached_ = {};
    std::shared_ptr<Participant> p = std::move(participant_);
    if (p && !boundByPost_ && p->joined() && p->uplink().get() == this) manager_.leaveOnLinkLoss(p);
}

}  // namespace QVN
