// FrameTypes: every frame type number of the tunnel, and the limits that go with them, in one
// place for the relay, the client and the tools. Add a new text or binary type here, never as a
// literal where it is sent or read.
//
// Type ranges: 0 is the keep-alive; 1 to 127 are text frames (control messages, one XML
// document each), whose numbers mean one message uplink and another downlink; 128 to 255 are
// binary frames (a 16-bit participant number, then data), which the relay routes alike
// whatever their type.
#pragma once

#include <cstddef>
#include <cstdint>

namespace wire {

constexpr uint8_t kKeepAliveType = 0;
// The client skips this type on its downlink without looking at it; the relay never sends it.
constexpr uint8_t kSkippedFrameType = 100;
constexpr uint8_t kFirstBinaryType = 128;

enum class FrameKind { KeepAlive, Text, Binary };

constexpr FrameKind frameKind(uint8_t type) {
    return type == kKeepAliveType     ? FrameKind::KeepAlive
           : type < kFirstBinaryType ? FrameKind::Text
                                      : FrameKind::Binary;
}

// Text frames: requests from a client (uplink).
namespace uplink {
constexpr uint8_t JoinRequest = 2, LeaveNotice = 3, ChatMessage = 4, PresentRequest = 5,
                  PresentEnd = 6;
}

// Text frames: notices from the relay (downlink); the same numbers mean other messages uplink.
namespace downlink {
constexpr uint8_t JoinAccepted = 1, JoinRefused = 2, ParticipantList = 4, ParticipantJoined = 5,
                  ParticipantLeft = 6, ChatMessage = 7, ChatHistory = 8, PresentGranted = 9,
                  PresentDenied = 10, PresenterChanged = 11, PresentEnd = 12;
}

// Binary frames. Desktop and window sharing cut each message into chunks: an init message
// goes as ShareInit (its middle chunks ShareMiddle, its last ShareInit again); an update
// message of several chunks as ShareFirst, ShareMiddle..., ShareLast; one of a single chunk as
// ShareLast alone.
namespace binary {
constexpr uint8_t RemoteInput = 0xC1;  // 193: RFB client messages for the presenter's host
constexpr uint8_t ShareMiddle = 0xC4;  // 196
constexpr uint8_t ShareInit = 0xC6;    // 198
constexpr uint8_t ShareLast = 0xCC;    // 204
constexpr uint8_t Audio = 0xCE;        // 206: one coded sound packet
constexpr uint8_t ShareFirst = 0xD3;   // 211
constexpr uint8_t Video = 0xF6;        // 246: a video packet header and coded video

// The sharing types, which all feed one viewer byte stream.
constexpr bool isShare(uint8_t type) {
    return type == ShareMiddle || type == ShareInit || type == ShareLast || type == ShareFirst;
}
}  // namespace binary

// The relay sends every frame from one buffer of this size, header included, so a binary
// payload (participant number and data) is at most kMaxBinaryPayload bytes.
constexpr std::size_t kFrameHeaderSize = 5;
constexpr std::size_t kRelaySendBufferSize = 16384;
constexpr std::size_t kMaxBinaryPayload = kRelaySendBufferSize - kFrameHeaderSize;  // 16379
constexpr std::size_t kParticipantNumberSize = 2;

}  // namespace wire
