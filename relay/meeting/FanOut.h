// Delivery of frames to participants: one text frame to one participant, one frame to every
// other member of a conference, and the routing of binary frames with the sender's number as
// source. Each frame is built once into a buffer that every recipient's output queue shares.
//
// DESIGN: a conference's roster (its seats) lives on its home loop, the engine loop chosen by
// the hash of its name, where both links of its members live too. Seat changes and fan-outs
// run there through the engine's runOnLoop: a member's frame read on the home loop is
// delivered at once, with no lock; one from another thread (the worker's notices and chat
// lines, a link bound on another loop) is one task, one queue and one wake-up away. The loop
// runs tasks in the order they were handed over, so a fan-out reaches the seats of every
// addSeat called before it and none removed before it. All functions may be called from any
// thread.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "platform/locking/Mutex.h"
#include "relay/engine/BaseServer.h"
#include "relay/meeting/Conference.h"
#include "wire/Bytes.h"

namespace QVN {

class Participant;

void sendTo(const Participant& p, uint8_t type, std::span<const uint8_t> payload);
void sendToOthers(const Participant& p, uint8_t type, std::span<const uint8_t> payload);
// The same with the conference's lock already held by the caller.
void sendToOthersLocked(const std::shared_ptr<Conference>& c, uint16_t except, uint8_t type,
                        std::span<const uint8_t> payload) MV_REQUIRES(c->lock);
// A binary frame of member `number` of c. dest 0: every other member; otherwise only member
// dest (the sender itself included). A destination that no member has drops the frame.
// Takes no lock: the caller holds c.
void routeBinary(BaseServer& server, const std::shared_ptr<Conference>& c, uint16_t number, uint8_t type,
                 uint16_t dest, std::span<const uint8_t> data);

// The roster. A seat is added after the joiner's first replies and removed after its leave
// notice; fanOut sends to every seat but `except`, or with `only` set to that seat alone.
void addSeat(BaseServer& server, const std::shared_ptr<Conference>& c, uint16_t number, const ConnRef& downlink);
void removeSeat(BaseServer& server, const std::shared_ptr<Conference>& c, uint16_t number);
void fanOut(BaseServer& server, const std::shared_ptr<Conference>& c, uint16_t except, uint16_t only,
            const SharedBytes& frame);
// A joiner's seat and its chat history in one step on the home loop, so that every chat line
// either is in the history it gets or reaches it afterwards, never both or neither.
void seatJoiner(BaseServer& server, const std::shared_ptr<Conference>& c, uint16_t number, const ConnRef& downlink);
// A chat line of member `number` (its ChatMessage payload as relayed): on the home loop it
// joins the history and goes to every other member.
void chatToOthers(BaseServer& server, const std::shared_ptr<Conference>& c, uint16_t number, ChatEntry entry,
                  wire::Bytes payload);

}  // namespace QVN
