/*
 * Turns the control-message structs into frame payloads and back. Each builder starts a root
 * element from XmlElement::newMessage. It puts the fields on that root as attributes, or on one
 * child per item for the participant list and chat history. It then hands the element to
 * payloadOf, which writes the text at depth 0 and encodes it as UTF-16LE. Each reader parses the
 * text with XmlElement::readText and reads the same attribute names back, so a builder and its
 * reader must keep matching names.
 */
#include "wire/ControlMessages.h"

#include "wire/Utf.h"
#include "wire/XmlElement.h"

namespace wire {

namespace {

// Every builder ends here, so all payloads share one layout: formatted text from depth 0, then
// UTF-16LE bytes.
Bytes payloadOf(const XmlElement& message) { return textToUtf16le(message.writeText(0)); }

// Shared by the one-attribute messages: leave notice, info messages, join refusal and participant
// left.
Bytes singleAttribute(std::u16string_view name, std::u16string_view value) {
    XmlPtr m = XmlElement::newMessage();
    m->appendAttribute(name, value);
    return payloadOf(*m);
}

// These three names are the ones participantOf reads, both for the joined notice and for each list
// entry.
void appendParticipant(XmlElement& e, const ParticipantInfo& p) {
    e.appendAttribute(u"id", p.id);
    e.appendAttribute(u"name", p.name);
    e.appendAttribute(u"tmpid", p.tmpid);
}

// Pairs with chatLineOf; the same two names serve a single chat message and each history line.
void appendChatLine(XmlElement& e, const ChatLine& line) {
    e.appendAttribute(u"src", line.src);
    e.appendAttribute(u"msg", line.msg);
}

ParticipantInfo participantOf(const XmlElement& e) {
    return {e.attributeValue(u"id"), e.attributeValue(u"name"), e.attributeValue(u"tmpid")};
}

ChatLine chatLineOf(const XmlElement& e) {
    return {e.attributeValue(u"src"), e.attributeValue(u"msg")};
}

}  // namespace

Bytes buildJoinRequest(const JoinRequestMsg& m) {
    XmlPtr e = XmlElement::newMessage();
    e->appendAttribute(u"cname", m.cname);
    e->appendAttribute(u"csid", m.csid);
    e->appendAttribute(u"uname", m.uname);
    e->appendAttribute(u"cver", m.cver);
    return payloadOf(*e);
}

// The leave notice carries no caller data: its reason is always kLeaveReasonNormal.
Bytes buildLeaveNotice() { return singleAttribute(u"reason", kLeaveReasonNormal); }

Bytes buildChatMessage(const ChatLine& line) {
    XmlPtr e = XmlElement::newMessage();
    appendChatLine(*e, line);
    return payloadOf(*e);
}

Bytes buildInfoMessage(std::u16string_view info) { return singleAttribute(u"info", info); }

Bytes buildJoinAccepted(const JoinAcceptedMsg& m) {
    XmlPtr e = XmlElement::newMessage();
    e->appendAttribute(u"sver", m.sver);
    e->appendAttribute(u"topic", m.topic);
    e->appendAttribute(u"homepage", m.homepage);
    e->appendAttribute(u"role", m.role);
    return payloadOf(*e);
}

Bytes buildJoinRefused(std::u16string_view reason) { return singleAttribute(u"reason", reason); }

Bytes buildParticipantJoined(const ParticipantInfo& p) {
    XmlPtr e = XmlElement::newMessage();
    appendParticipant(*e, p);
    return payloadOf(*e);
}

Bytes buildParticipantLeft(std::u16string_view id) { return singleAttribute(u"id", id); }

// Attributes go on a new child per member, not on the root; an empty span yields a root with no
// children.
Bytes buildParticipantList(std::span<const ParticipantInfo> members) {
    XmlPtr e = XmlElement::newMessage();
    for (const ParticipantInfo& p : members) appendParticipant(*e->appendChild(u"u"), p);
    return payloadOf(*e);
}

Bytes buildChatHistory(std::span<const ChatLine> lines) {
    XmlPtr e = XmlElement::newMessage();
    for (const ChatLine& line : lines) appendChatLine(*e->appendChild(u"m"), line);
    return payloadOf(*e);
}

// The braces fill the struct in field order: cname, csid, uname, cver.
JoinRequestMsg readJoinRequest(std::u16string_view text) {
    const XmlPtr e = XmlElement::readText(text);
    return {e->attributeValue(u"cname"), e->attributeValue(u"csid"), e->attributeValue(u"uname"),
            e->attributeValue(u"cver")};
}

JoinAcceptedMsg readJoinAccepted(std::u16string_view text) {
    const XmlPtr e = XmlElement::readText(text);
    return {e->attributeValue(u"sver"), e->attributeValue(u"topic"),
            e->attributeValue(u"homepage"), e->attributeValue(u"role")};
}

ChatLine readChatMessage(std::u16string_view text) {
    return chatLineOf(*XmlElement::readText(text));
}

std::u16string readInfo(std::u16string_view text) {
    return XmlElement::readText(text)->attributeValue(u"info");
}

std::u16string readReason(std::u16string_view text) {
    return XmlElement::readText(text)->attributeValue(u"reason");
}

ParticipantInfo readParticipant(std::u16string_view text) {
    return participantOf(*XmlElement::readText(text));
}

std::u16string readParticipantLeft(std::u16string_view text) {
    return XmlElement::readText(text)->attributeValue(u"id");
}

// The reserve is an upper bound, since children with another name are skipped rather than read.
std::vector<ParticipantInfo> readParticipantList(std::u16string_view text) {
    const XmlPtr e = XmlElement::readText(text);
    std::vector<ParticipantInfo> members;
    members.reserve(e->children().size());
    for (const XmlPtr& child : e->children())
        if (xmlNamesEqual(child->name(), u"u")) members.push_back(participantOf(*child));
    return members;
}

// Mirrors readParticipantList for chat lines and keeps document order, which the builder writes
// oldest first.
std::vector<ChatLine> readChatHistory(std::u16string_view text) {
    const XmlPtr e = XmlElement::readText(text);
    std::vector<ChatLine> lines;
    lines.reserve(e->children().size());
    for (const XmlPtr& child : e->children())
        if (xmlNamesEqual(child->name(), u"m")) lines.push_back(chatLineOf(*child));
    return lines;
}

}  // namespace wire
