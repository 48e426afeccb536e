// Delivery of frames to participants: one text frame to one participant, one frame to every
// other member of a conference (under the conference's lock, so membership cannot change
// during the walk), and the routing of binary frames with the sender's number as source.
// May be called from any thread; each frame is built once into a buffer that every
// recipient's output queue shares, and posted as one unit on each connection.
#pragma once

#include <cstdint>
#include <span>

namespace QVN {

class Conference;
class Participant;

void sendTo(const Participant& p, uint8_t type, std::span<const uint8_t> payload);
void sendToOthers(const Participant& p, uint8_t type, std::span<const uint8_t> payload);
// The same with the conference's lock already held by the caller.
void sendToOthersLocked(Conference& c, uint16_t except, uint8_t type, std::span<const uint8_t> payload);
// dest 0: every other member; otherwise only member dest (the sender itself included).
// A destination that no member has drops the frame.
void routeBinary(const Participant& p, uint8_t type, uint16_t dest, std::span<const uint8_t> data);

}  // namespace QVN
