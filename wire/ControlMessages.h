// Control messages: the XML documents (root element "M") that the client and the relay
// exchange in text frames, with one builder per message sent and one reader per message
// received. Pure functions over values; safe on any thread.
//
// A builder returns the frame payload: the "M" element written formatted at depth 0, as
// UTF-16LE without terminator (so it ends with a LF). A reader takes the payload already
// turned into text (utf16leToText); a message that does not parse reads as empty values,
// and attribute names are matched without regard to case.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "wire/Bytes.h"
#include "wire/FrameTypes.h"

namespace wire {

inline constexpr std::u16string_view kProtocolVersion = u"2.0";
inline constexpr std::u16string_view kPresentRequest = u"PresentRequest";
inline constexpr std::u16string_view kPresentEnd = u"PresentEnd";
inline constexpr std::u16string_view kPresentGranted = u"PresentGranted";
inline constexpr std::u16string_view kPresentDenied = u"PresentDenied";
inline constexpr std::u16string_view kRoleViewer = u"viewer";
inline constexpr std::u16string_view kRolePresenter = u"presenter";
inline constexpr std::u16string_view kReasonNoConference = u"Conference doesn't exist.";
inline constexpr std::u16string_view kReasonWrongPassword = u"Wrong Password.";
inline constexpr std::u16string_view kLeaveReasonNormal = u"normal";

struct JoinRequestMsg {
    std::u16string cname, csid, uname, cver;
};

struct JoinAcceptedMsg {
    std::u16string sver, topic, homepage, role;
};

// One member as the relay announces it; tmpid is the participant number in decimal.
struct ParticipantInfo {
    std::u16string id, name, tmpid;
};

struct ChatLine {
    std::u16string src, msg;
};

// ---- builders ----
Bytes buildJoinRequest(const JoinRequestMsg& m);
Bytes buildLeaveNotice();
// Uplink and downlink ChatMessage alike.
Bytes buildChatMessage(const ChatLine& line);
// PresentRequest, PresentEnd (both directions), PresentGranted, PresentDenied and
// PresenterChanged (info = the presenter's tmpid).
Bytes buildInfoMessage(std::u16string_view info);
Bytes buildJoinAccepted(const JoinAcceptedMsg& m);
Bytes buildJoinRefused(std::u16string_view reason);
Bytes buildParticipantJoined(const ParticipantInfo& p);
Bytes buildParticipantLeft(std::u16string_view id);
// One child "u" per member, in the order given (the relay gives ascending tmpid).
Bytes buildParticipantList(std::span<const ParticipantInfo> members);
// One child "m" per line, oldest first.
Bytes buildChatHistory(std::span<const ChatLine> lines);

// ---- readers ----
JoinRequestMsg readJoinRequest(std::u16string_view text);
JoinAcceptedMsg readJoinAccepted(std::u16string_view text);
ChatLine readChatMessage(std::u16string_view text);
std::u16string readInfo(std::u16string_view text);
std::u16string readReason(std::u16string_view text);
ParticipantInfo readParticipant(std::u16string_view text);
std::u16string readParticipantLeft(std::u16string_view text);
// Children named "u" (any case) in document order; other children are skipped.
std::vector<ParticipantInfo> readParticipantList(std::u16string_view text);
// Children named "m" (any case) in document order; other children are skipped.
std::vector<ChatLine> readChatHistory(std::u16string_view text);

}  // namespace wire
