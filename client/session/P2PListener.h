// P2PListener: receives the binary frames (types 128 to 255) that arrive on the downlink.
// The conference controller implements it. Called on the connection's downlink thread; the
// payload lies in the connection's receive buffer and is valid only during the call.
#pragma once

#include <cstdint>
#include <span>

namespace session {

// `payload` is the whole frame payload, the two participant-number bytes included; those
// two bytes have been turned into host order in place, and `sender` holds their value.
struct PacketRecord {
    int type = 0;
    uint16_t sender = 0;
    std::span<uint8_t> payload;
    bool ownsPayload = false;  // false for frames read by the connection
    // The data after the participant number.
    std::span<const uint8_t> data() const { return payload.size() < 2 ? payload.subspan(0, 0) : payload.subspan(2); }
};

class P2PListener {
public:
    virtual ~P2PListener() = default;
    virtual void dataReceived(const PacketRecord&) {}
};

}  // namespace session
