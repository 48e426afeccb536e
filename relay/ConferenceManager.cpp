/*
 * Turns participants' text frames into conference actions. Joins, leaves and chat lines go into
 * one request queue that a single worker thread runs in order, so database lookups and the chat
 * history stay on that thread. Presenter requests and releases run at once on the caller's thread.
 * Every change to members or the presenter token, and the frames that announce it, happen under
 * the conference lock, so other members see them in the same order as the changes. An empty
 * conference is retired after its last member leaves, and a leaving participant is retired too.
 */
#include "relay/ConferenceManager.h"

#include <chrono>
#include <string>
#include <vector>

#include "relay/Conference.h"
#include "relay/ConferenceDatabase.h"
#include "relay/ConferenceDirectory.h"
#include "relay/FanOut.h"
#include "relay/Participant.h"
#include "relay/ParticipantDirectory.h"
#include "wire/ControlMessages.h"
#include "wire/Utf.h"

namespace QVN {

namespace {

// Member numbers go on the wire as decimal text; for example, 12 becomes u"12".
std::u16string decimal(uint16_t n) { return wire::widen(std::to_string(n)); }

int64_t utcMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// True when p is still the member under its number (it may have left meanwhile).
bool isMemberLocked(const Conference& c, uint16_t number, const Participant& p) {
    // Compares by identity, so a participant whose number has since gone to someone else no longer
    // counts as a member.
    auto it = c.members.find(number);
    return it != c.members.end() && it->second.get() == &p;
}

}  // namespace

ConferenceManager::ConferenceManager(ParticipantDirectory& participants,
                                     ConferenceDirectory& conferences, ConferenceLookup& database)
    : participants_(participants), conferences_(conferences), database_(database) {}

ConferenceManager::~ConferenceManager() { stop(); }

void ConferenceManager::start() {
    // Starts nothing when a worker is already running.
    if (!worker_.joinable()) worker_ = std::thread([this] { worker(); });
}

void ConferenceManager::stop() {
    // Stopping the queue first makes waitMsg return empty, which ends the worker loop so the join
    // cannot hang; requests left unrun are then dropped.
    requests_.stop();
    if (worker_.joinable()) worker_.join();
    requests_.clear();
}

void ConferenceManager::worker() {
    while (auto r = requests_.waitMsg()) runRequest(*r);
}

// Runs whatever is queued on the calling thread and returns once the queue is empty, without
// waiting for more.
void ConferenceManager::runQueued() {
    while (auto r = requests_.takeMsg()) runRequest(*r);
}

void ConferenceManager::runRequest(const ManagerRequest& r) {
    switch (r.type) {
        case wire::uplink::JoinRequest: join(r.participant, r.text); break;
        case wire::uplink::LeaveNotice: leave(r.participant); break;
        case wire::uplink::ChatMessage: chat(r.participant, r.text); break;
        default: break;
    }
}

// Join, leave and chat are deferred to the worker. A LeaveNotice is queued with the second
// argument set, as the link-loss leave is. Presenter frames take the conference lock right away on
// this thread.
void ConferenceManager::onTextFrame(const std::shared_ptr<Participant>& p, uint8_t type,
                                    std::u16string text) {
    switch (type) {
        case wire::uplink::JoinRequest:
        case wire::uplink::LeaveNotice:
        case wire::uplink::ChatMessage:
            requests_.addMsg(ManagerRequest{p, type, std::move(text)}, type == wire::uplink::LeaveNotice);
            break;
        case wire::uplink::PresentRequest: presenterRequest(*p); break;
        case wire::uplink::PresentEnd: presenterRelease(*p); break;
        default: break;  // unknown uplink types are dropped without reply
    }
}

// Queued like a LeaveNotice frame with empty text; leave() ignores the text.
void ConferenceManager::leaveOnLinkLoss(const std::shared_ptr<Participant>& p) {
    requests_.addMsg(ManagerRequest{p, wire::uplink::LeaveNotice, {}}, true);
}

void ConferenceManager::routeBinary(const Participant& p, uint8_t type, uint16_t dest,
                                    std::span<const uint8_t> data) {
    QVN::routeBinary(p, type, dest, data);
}

void ConferenceManager::join(const std::shared_ptr<Participant>& p, const std::u16string& text) {
    wire::JoinRequestMsg req = wire::readJoinRequest(text);
    // A member's second JoinRequest is ignored: its membership stays as it is.
    if (p->joined()) return;

    ConferenceRow row;
    // Both NotFound and Failed are answered as an unknown conference.
    if (database_.lookupConference(req.cname, row) != ConferenceLookup::Status::Found) {
        sendTo(*p, wire::downlink::JoinRefused, wire::buildJoinRefused(wire::kReasonNoConference));
        return;
    }
    std::u16string_view role;
    // The presenter password is compared first, so when both passwords match, the joiner gets the
    // presenter role.
    if (req.csid == row.presenterPassword) role = wire::kRolePresenter;
    else if (req.csid == row.password) role = wire::kRoleViewer;
    else {
        sendTo(*p, wire::downlink::JoinRefused, wire::buildJoinRefused(wire::kReasonWrongPassword));
        return;
    }
    p->name = req.uname;

    std::shared_ptr<Conference> conf = conferences_.findOrCreate(req.cname);
    {
        // Held from the admission through the joiner's first replies, so that no fan-out of
        // another thread reaches the joiner before its JoinAccepted and its list.
        std::lock_guard g(conf->lock);
        // Takes the lowest free number by walking the members in ascending order; for example,
        // with members {1, 2, 4} the walk stops at 4 and the number is 3.
        uint16_t number = 1;
        for (auto& [n, member] : conf->members) {
            if (n != number) break;
            ++number;
        }
        // With all 65535 numbers taken, the last increment wraps the 16-bit counter to 0.
        bool full = number == 0;  // every number from 1 to 65535 taken
        if (full || !p->enter(conf, number)) {
            bool empty = conf->members.empty();
            if (full) sendTo(*p, wire::downlink::JoinRefused, wire::buildJoinRefused(wire::kReasonNoConference));
            // A conference left with no members, such as one that findOrCreate created for this
            // join, is retired.
            if (empty) conferences_.removeAndRetire(conf);
            return;  // a lost downlink: nobody to answer
        }
        // Seated only after enter() has succeeded, so a refused joiner never appears in members.
        conf->members[number] = p;

        sendTo(*p, wire::downlink::JoinAccepted,
               wire::buildJoinAccepted({std::u16string(wire::kProtocolVersion), row.topic, row.homepage,
                                        std::u16string(role)}));
        // The list includes the joiner itself, in ascending number order.
        std::vector<wire::ParticipantInfo> list;
        list.reserve(conf->members.size());
        for (auto& [n, member] : conf->members)
            list.push_back({member->tunnelId(), member->name, decimal(n)});
        sendTo(*p, wire::downlink::ParticipantList, wire::buildParticipantList(list));
        if (conf->presenter != 0)
            sendTo(*p, wire::downlink::PresenterChanged, wire::buildInfoMessage(decimal(conf->presenter)));
        sendToOthersLocked(*conf, number, wire::downlink::ParticipantJoined,
                           wire::buildParticipantJoined({p->tunnelId(), p->name, decimal(number)}));
    }
    // Read outside the lock: the history belongs to the worker thread, and join runs on that
    // thread.
    std::vector<wire::ChatLine> lines;
    lines.reserve(conf->history.size());
    for (const ChatEntry& e : conf->history) lines.push_back({e.src, e.msg});
    sendTo(*p, wire::downlink::ChatHistory, wire::buildChatHistory(lines));
}

void ConferenceManager::leave(const std::shared_ptr<Participant>& p) {
    // A snapshot of the conference and number, taken before the lock; a participant that is in no
    // conference has nothing to leave.
    Participant::Membership m = p->membership();
    if (!m.conference) return;
    Conference& conf = *m.conference;
    bool empty;
    {
        // One critical section, so the leaver cannot take the token back between its release
        // and its removal, and a later holder of its number inherits nothing.
        std::lock_guard g(conf.lock);
        // The leaver's token is released and announced before its departure, so nobody who later
        // gets its number inherits the token.
        if (conf.presenter == m.number) {
            conf.presenter = 0;
            sendToOthersLocked(conf, m.number, wire::downlink::PresentEnd,
                               wire::buildInfoMessage(wire::kPresentEnd));
        }
        sendToOthersLocked(conf, m.number, wire::downlink::ParticipantLeft,
                           wire::buildParticipantLeft(p->tunnelId()));
        // The number is erased only while it still belongs to this participant, so a member who
        // took the number meanwhile keeps it.
        if (isMemberLocked(conf, m.number, *p)) conf.members.erase(m.number);
        p->leave();
        empty = conf.members.empty();
    }
    // Retirement happens after the lock is released.
    if (empty) conferences_.removeAndRetire(m.conference);
    participants_.removeAndRetire(p);
}

void ConferenceManager::chat(const std::shared_ptr<Participant>& p, const std::u16string& text) {
    wire::ChatLine line = wire::readChatMessage(text);
    Participant::Membership m = p->membership();
    if (!m.conference) return;
    auto& history = m.conference->history;
    while (history.size() >= Conference::kChatHistorySize) history.pop_front();
    history.push_back(ChatEntry{line.src, line.msg, utcMs()});
    sendToOthers(*p, wire::downlink::ChatMessage, wire::buildChatMessage(line));
}

void ConferenceManager::presenterRequest(const Participant& p) {
    Participant::Membership m = p.membership();
    if (!m.conference) return;
    Conference& conf = *m.conference;
    std::lock_guard g(conf.lock);
    if (!isMemberLocked(conf, m.number, p)) return;
    // Any current holder, the requester included, makes the request denied.
    if (conf.presenter != 0) {
        sendTo(p, wire::downlink::PresentDenied, wire::buildInfoMessage(wire::kPresentDenied));
        return;
    }
    // The others are told of the new presenter before the requester gets its grant, all under the
    // conference lock.
    conf.presenter = m.number;
    sendToOthersLocked(conf, m.number, wire::downlink::PresenterChanged,
                       wire::buildInfoMessage(decimal(m.number)));
    sendTo(p, wire::downlink::PresentGranted, wire::buildInfoMessage(wire::kPresentGranted));
}

void ConferenceManager::presenterRelease(const Participant& p) {
    Participant::Membership m = p.membership();
    if (!m.conference) return;
    Conference& conf = *m.conference;
    std::lock_guard g(conf.lock);
    // A participant whose number has meanwhile gone to someone else is ignored.
    if (!isMemberLocked(conf, m.number, p)) return;
    conf.presenter = 0;
    sendToOthersLocked(conf, m.number, wire::downlink::PresentEnd,
                       wire::buildInfoMessage(wire::kPresentEnd));
}

}  // namespace QVN
