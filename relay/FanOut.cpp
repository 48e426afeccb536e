/*
 * Builds each outgoing frame once into a shared read-only buffer and hands it to the conference's
 * server, whose fanOut walks the seat roster and posts the same buffer to each chosen seat's
 * connection. For servers without their own loops, seat changes and the roster walk run directly
 * on the calling thread. sendToOthers takes the conference lock itself, while sendToOthersLocked
 * and routeBinary expect the caller to already hold it.
 */
#include "relay/FanOut.h"

#include "relay/BaseServer.h"
#include "relay/Conference.h"
#include "relay/DownLinkHandler.h"
#include "relay/Participant.h"
#include "wire/TunnelFrame.h"

namespace QVN {

namespace {

// The encoded bytes are moved into a const shared buffer, so one allocation serves every recipient
// of the frame.
SharedBytes share(wire::Bytes frame) { return std::make_shared<const wire::Bytes>(std::move(frame)); }

}  // namespace

// Servers without loops: the roster is walked on the calling thread, which the owner of such
// a server keeps to one at a time.
void BaseServer::addSeat(const std::shared_ptr<Conference>& c, uint16_t number, const ConnRef& downlink) {
    c->putSeat(number, downlink);
}

void BaseServer::removeSeat(const std::shared_ptr<Conference>& c, uint16_t number) { c->dropSeat(number); }

void BaseServer::fanOut(const std::shared_ptr<Conference>& c, uint16_t except, uint16_t only,
                        const SharedBytes& frame) {
    // A nonzero only overrides except: the frame goes solely to that seat, and a number no seat
    // has drops it.
    if (only != 0) {
        if (const Conference::Seat* s = c->findSeat(only)) postShared(s->conn, frame);
        return;
    }
    for (const Conference::Seat& s : c->seats)
        if (s.number != except) postShared(s.conn, frame);
}

void sendTo(const Participant& p, uint8_t type, std::span<const uint8_t> payload) {
    // A participant without a downlink gets nothing.
    if (auto down = p.downlink()) down->sendShared(share(wire::encodeFrame(type, payload)));
}

void sendToOthers(const Participant& p, uint8_t type, std::span<const uint8_t> payload) {
    // The membership is read before the lock is taken; a participant in no conference sends
    // nothing.
    Participant::Membership m = p.membership();
    if (!m.conference) return;
    SharedBytes frame = share(wire::encodeFrame(type, payload));  // built once for all members
    std::lock_guard g(m.conference->lock);
    if (m.conference->server) m.conference->server->fanOut(m.conference, m.number, 0, frame);
}

void sendToOthersLocked(const std::shared_ptr<Conference>& c, uint16_t except, uint8_t type,
                        std::span<const uint8_t> payload) {
    if (c->server) c->server->fanOut(c, except, 0, share(wire::encodeFrame(type, payload)));
}

void routeBinary(BaseServer& server, const std::shared_ptr<Conference>& c, uint16_t number, uint8_t type,
                 uint16_t dest, std::span<const uint8_t> data) {
    // dest 0 becomes except = sender with only = 0, so everyone else receives it; a nonzero dest
    // becomes only, so dest 5 reaches seat 5 even when 5 is the sender.
    server.fanOut(c, dest == 0 ? number : 0, dest, share(wire::encodeBinaryFrame(type, number, data)));
}

}  // namespace QVN
