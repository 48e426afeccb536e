#include "relay/FanOut.h"

#include "relay/Conference.h"
#include "relay/DownLinkHandler.h"
#include "relay/Participant.h"
#include "wire/TunnelFrame.h"

namespace QVN {

namespace {

void post(const Participant& member, const SharedBytes& frame) {
    if (auto down = member.downlink()) down->sendShared(frame);
}

// Sends a whole frame to every member but `except`; the caller holds the conference lock.
// Every recipient's queue refers to the same buffer.
void postToOthersLocked(Conference& c, uint16_t except, const SharedBytes& frame) {
    for (const Conference::Target& t : c.targets)
        if (t.number != except) t.server->postShared(t.conn, frame);
}

SharedBytes share(wire::Bytes frame) { return std::make_shared<const wire::Bytes>(std::move(frame)); }

}  // namespace

void sendTo(const Participant& p, uint8_t type, std::span<const uint8_t> payload) {
    post(p, share(wire::encodeFrame(type, payload)));
}

void sendToOthers(const Participant& p, uint8_t type, std::span<const uint8_t> payload) {
    Participant::Membership m = p.membership();
    if (!m.conference) return;
    SharedBytes frame = share(wire::encodeFrame(type, payload));  // built once for all members
    std::lock_guard g(m.conference->lock);
    postToOthersLocked(*m.conference, m.number, frame);
}

void sendToOthersLocked(Conference& c, uint16_t except, uint8_t type, std::span<const uint8_t> payload) {
    postToOthersLocked(c, except, share(wire::encodeFrame(type, payload)));
}

void routeBinary(const Participant& p, uint8_t type, uint16_t dest, std::span<const uint8_t> data) {
    Participant::Membership m = p.membership();
    if (!m.conference) return;
    SharedBytes frame = share(wire::encodeBinaryFrame(type, m.number, data));
    std::lock_guard g(m.conference->lock);
    if (dest == 0) {
        postToOthersLocked(*m.conference, m.number, frame);
        return;
    }
    auto it = m.conference->members.find(dest);
    if (it != m.conference->members.end()) post(*it->second, frame);
}

}  // namespace QVN
