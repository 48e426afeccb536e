// Delivery of frames to participants: one text frame to one participant, one frame to every
// other member of a conference, and the routing of binary frames with the sender's number as
// source. May be called from any thread; each frame is built once into a buffer that every
// recipient's output queue shares, and handed to the server's fan-out of the conference
// (BaseServer::fanOut), which delivers it in order with the conference's seat changes.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

namespace QVN {

class BaseServer;
class Conference;
class Participant;

void sendTo(const Participant& p, uint8_t type, std::span<const uint8_t> payload);
void sendToOthers(const Participant& p, uint8_t type, std::span<const uint8_t> payload);
// The same with the conference's lock already held by the caller.
void sendToOthersLocked(const std::shared_ptr<Conference>& c, uint16_t except, uint8_t type,
                        std::span<const uint8_t> payload);
// A binary frame of member `number` of c. dest 0: every other member; otherwise only member
// dest (the sender itself included). A destination that no member has drops the frame.
// Takes no lock: the caller holds c.
void routeBinary(BaseServer& server, const std::shared_ptr<Conference>& c, uint16_t number, uint8_t type,
                 uint16_t dest, std::span<const uint8_t> data);

}  // namespace QVN
