/*
 * Builds each outgoing frame once into a shared buffer and runs roster changes, chat history and
 * deliveries as tasks on the conference's home loop, picked by loopFor(c->hash). Those tasks are
 * the only code here that reads or changes seats and history. Callers of sendToOthersLocked must
 * hold the conference lock, and sendToOthers takes it itself, so text notices reach the loop in
 * lock order.
 */
#include "relay/meeting/FanOut.h"

#include "relay/meeting/Conference.h"
#include "relay/meeting/Participant.h"
#include "wire/ControlMessages.h"
#include "wire/FrameTypes.h"
#include "wire/TunnelFrame.h"

namespace QVN {

namespace {

SharedBytes share(wire::Bytes frame) { return std::make_shared<const wire::Bytes>(std::move(frame)); }

// The home loop: walks the roster and hands the engine flat runs of connections.
void deliver(BaseServer& server, const Conference& c, uint16_t except, uint16_t only, const SharedBytes& frame) {
    // The engine gets at most two contiguous runs of connections: the seats before and after the
    // excluded one.
    std::span<const ConnRef> conns(c.seatConns);
    // With `only` set, `except` is ignored. Only that seat gets the frame, and nothing is sent if
    // it has no seat.
    if (only != 0) {
        std::size_t i = c.seatIndex(only);
        if (c.hasSeat(i, only)) server.postShared(conns.subspan(i, 1), frame);
        return;
    }
    // Example: seats [1,3,7] with except 3 gives i=1, so {1} and then {7} are posted. With except
    // 5, lower_bound gives 2, no seat matches, and all three get it.
    std::size_t i = c.seatIndex(except);
    if (!c.hasSeat(i, except)) {
        server.postShared(conns, frame);
        return;
    }
    if (i > 0) server.postShared(conns.first(i), frame);
    if (i + 1 < conns.size()) server.postShared(conns.subspan(i + 1), frame);
}

}  // namespace

void addSeat(BaseServer& server, const std::shared_ptr<Conference>& c, uint16_t number, const ConnRef& downlink) {
    // The lambda holds c, so the conference outlives the queued seat change.
    server.runOnLoop(server.loopFor(c->hash), [c, number, downlink] { c->putSeat(number, downlink); });
}

void removeSeat(BaseServer& server, const std::shared_ptr<Conference>& c, uint16_t number) {
    server.runOnLoop(server.loopFor(c->hash), [c, number] { c->dropSeat(number); });
}

void fanOut(BaseServer& server, const std::shared_ptr<Conference>& c, uint16_t except, uint16_t only,
            const SharedBytes& frame) {
    // A null or empty buffer never costs a loop task.
    if (!frame || frame->empty()) return;
    // The task holds the conference, so a roster lives as long as anything is queued for it.
    server.runOnLoop(server.loopFor(c->hash),
                     [&server, c, except, only, frame] { deliver(server, *c, except, only, frame); });
}

void seatJoiner(BaseServer& server, const std::shared_ptr<Conference>& c, uint16_t number, const ConnRef& downlink) {
    server.runOnLoop(server.loopFor(c->hash), [&server, c, number, downlink] {
        c->putSeat(number, downlink);
        std::vector<wire::ChatLine> lines;
        lines.reserve(c->history.size());
        for (const ChatEntry& e : c->history) lines.push_back({e.src, e.msg});
        server.postShared(downlink, share(wire::encodeFrame(wire::downlink::ChatHistory, wire::buildChatHistory(lines))));
    });
}

void chatToOthers(BaseServer& server, const std::shared_ptr<Conference>& c, uint16_t number, ChatEntry entry,
                  wire::Bytes payload) {
    // The frame is encoded on the calling thread. The task only stores the entry, charged with the
    // payload's size rather than the framed size, then delivers.
    SharedBytes frame = share(wire::encodeFrame(wire::downlink::ChatMessage, payload));
    server.runOnLoop(server.loopFor(c->hash), [&server, c, number, entry = std::move(entry), cost = payload.size(),
                                               frame = std::move(frame)]() mutable {
        c->remember(std::move(entry), cost);
        deliver(server, *c, number, 0, frame);
    });
}

void sendTo(const Participant& p, uint8_t type, std::span<const uint8_t> payload) {
    // A participant without a downlink gets nothing.
    if (auto down = p.downlink())
        down->server().postShared(down->connection(), share(wire::encodeFrame(type, payload)));
}

void sendToOthers(const Participant& p, uint8_t type, std::span<const uint8_t> payload) {
    Participant::Membership m = p.membership();
    if (!m.conference) return;
    SharedBytes frame = share(wire::encodeFrame(type, payload));  // built once for all members
    const std::shared_ptr<Conference> c = std::move(m.conference);
    // Holding the lock while queueing keeps this notice in order with the joins and leaves queued
    // under the same lock.
    locking::MutexLock g(c->lock);
    if (c->server) fanOut(*c->server, c, m.number, 0, frame);
}

void sendToOthersLocked(const std::shared_ptr<Conference>& c, uint16_t except, uint8_t type,
                        std::span<const uint8_t> payload) {
    if (c->server) fanOut(*c->server, c, except, 0, share(wire::encodeFrame(type, payload)));
}

void routeBinary(BaseServer& server, const std::shared_ptr<Conference>& c, uint16_t number, uint8_t type,
                 uint16_t dest, std::span<const uint8_t> data) {
    // With dest 0 the sender is excluded. Otherwise only dest gets it. For example, dest 9 with no
    // seat 9 sends nothing.
    fanOut(server, c, dest == 0 ? number : 0, dest, share(wire::encodeBinaryFrame(type, number, data)));
}

}  // namespace QVN
