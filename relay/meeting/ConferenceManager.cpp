#include "relay/meeting/ConferenceManager.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "relay/meeting/Conference.h"
#include "relay/store/ConferenceDatabase.h"
#include "relay/meeting/ConferenceDirectory.h"
#include "relay/meeting/FanOut.h"
#include "relay/meeting/Participant.h"
#include "relay/meeting/ParticipantDirectory.h"
#include "wire/ControlMessages.h"
#include "wire/FrameTypes.h"
#include "wire/Utf.h"

namespace QVN {

namespace {

std::u16string decimal(uint16_t n) { return wire::widen(std::to_string(n)); }

int64_t utcMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Bytes a member takes in ParticipantList (its entry written as ParticipantJoined, with the
// longest number), counted against the conference's list budget.
std::size_t entryCost(const Participant& p) {
    return wire::buildParticipantJoined({p.tunnelId(), p.name, u"65535"}).size();
}

constexpr std::u16string_view kReasonNameTooLong = u"User name too long.";
constexpr std::u16string_view kReasonConferenceFull = u"Conference is full.";

void trace(const char* text) {
    if (std::getenv("MARIVOLTE_TRACE")) std::fputs(text, stderr);
}

}  // namespace

ConferenceManager::ConferenceManager(ParticipantDirectory& participants,
                                     ConferenceDirectory& conferences, ConferenceLookup& database)
    : participants_(participants), conferences_(conferences), database_(database) {}

ConferenceManager::~ConferenceManager() { stop(); }

void ConferenceManager::start() {
    if (worker_.joinable()) return;
    // The lookup threads exist before the worker, which only reads whether there are any.
    for (std::size_t slot = 0; slot < database_.slots(); ++slot) {
        {
            locking::MutexLock g(lookupMutex_);
            ++lookupThreadsRunning_;
        }
        lookupThreads_.emplace_back([this, slot] { lookupThread(slot); });
    }
    worker_ = std::thread([this] { worker(); });
}

bool ConferenceManager::stop(std::chrono::milliseconds wait) {
    requests_.stop();
    {
        locking::MutexLock g(lookupMutex_);
        lookupStopped_ = true;
    }
    lookupSignal_.notifyAll();
    database_.interrupt();
    if (worker_.joinable()) worker_.join();
    bool ended;
    {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        locking::MutexLock g(lookupMutex_);
        while (lookupThreadsRunning_ != 0) {
            auto now = std::chrono::steady_clock::now();
            if (now >= deadline) break;
            lookupSignal_.waitFor(lookupMutex_, deadline - now);
        }
        ended = lookupThreadsRunning_ == 0;
    }
    for (auto& t : lookupThreads_) {
        if (!t.joinable()) continue;
        if (ended) t.join();
        else t.detach();  // still inside the database library; the program ends without it
    }
    lookupThreads_.clear();
    if (ended) {
        requests_.clear();
        locking::MutexLock g(lookupMutex_);
        lookups_.clear();
    }
    return ended;
}

void ConferenceManager::worker() {
    while (auto r = requests_.waitMsg()) runRequest(*r);
}

void ConferenceManager::lookupThread(std::size_t slot) {
    for (;;) {
        ManagerRequest r;
        {
            locking::MutexLock g(lookupMutex_);
            while (lookups_.empty() && !lookupStopped_) lookupSignal_.wait(lookupMutex_);
            if (lookupStopped_) break;
            r = std::move(lookups_.front());
            lookups_.pop_front();
        }
        wire::JoinRequestMsg req = wire::readJoinRequest(r.text);
        r.status = database_.lookupConference(req.cname, r.row, slot);
        r.type = kAdmit;
        requests_.addMsg(std::move(r), true);
    }
    {
        locking::MutexLock g(lookupMutex_);
        --lookupThreadsRunning_;
    }
    lookupSignal_.notifyAll();
}

void ConferenceManager::runQueued() {
    while (auto r = requests_.takeMsg()) runRequest(*r);
}

void ConferenceManager::done(ManagerRequest& r, uint8_t type) {
    if (std::shared_ptr<RequestSource> s = std::move(r.source)) s->requestDone(type);
}

void ConferenceManager::runRequest(ManagerRequest& r) {
    switch (r.type) {
        case wire::uplink::JoinRequest: join(r); return;
        case kAdmit: admit(r); return;
        case wire::uplink::LeaveNotice: leave(r.participant); break;
        case wire::uplink::ChatMessage: chat(r.participant, r.text); break;
        default: break;
    }
    done(r, r.type);
}

void ConferenceManager::queueRequest(const std::shared_ptr<Participant>& p, uint8_t type,
                                     std::u16string text, std::shared_ptr<RequestSource> source) {
    // Never dropped: the links stop being read instead (back-pressure).
    requests_.addMsg(ManagerRequest{p, type, std::move(text), std::move(source), {}, {}}, true);
}

void ConferenceManager::onTextFrame(const std::shared_ptr<Participant>& p, uint8_t type,
                                    std::u16string text) {
    switch (type) {
        case wire::uplink::JoinRequest:
        case wire::uplink::LeaveNotice:
        case wire::uplink::ChatMessage:
            queueRequest(p, type, std::move(text), nullptr);
            break;
        case wire::uplink::PresentRequest: presenterRequest(*p); break;
        case wire::uplink::PresentEnd: presenterRelease(*p); break;
        default: break;  // unknown uplink types are dropped without reply
    }
}

void ConferenceManager::leaveOnLinkLoss(const std::shared_ptr<Participant>& p) {
    requests_.addMsg(ManagerRequest{p, wire::uplink::LeaveNotice, {}, nullptr, {}, {}}, true);
}

void ConferenceManager::refuse(Participant& p, std::u16string_view reason, bool closeLinks) {
    sendTo(p, wire::downlink::JoinRefused, wire::buildJoinRefused(reason));
    if (!closeLinks) return;
    // The client ends on a refusal anyway; closing its links keeps a refused participant
    // from asking again and again on the same connections.
    if (auto down = p.downlink()) down->finishLink();
    if (auto up = p.uplink()) up->closeLink();
}

void ConferenceManager::join(ManagerRequest& r) {
    const std::shared_ptr<Participant>& p = r.participant;
    // A member's second JoinRequest is ignored: its membership stays as it is.
    if (p->joined()) {
        done(r, wire::uplink::JoinRequest);
        return;
    }
    wire::JoinRequestMsg req = wire::readJoinRequest(r.text);
    if (req.uname.size() > kMaxUserName) {
        refuse(*p, kReasonNameTooLong, true);
        done(r, wire::uplink::JoinRequest);
        return;
    }
    if (lookupThreads_.empty()) {
        // No pool (a test or fuzz driving the manager on one thread): look up here.
        r.status = database_.lookupConference(req.cname, r.row, 0);
        admit(r);
        return;
    }
    {
        locking::MutexLock g(lookupMutex_);
        lookups_.push_back(std::move(r));
    }
    lookupSignal_.notifyOne();
}

void ConferenceManager::admit(ManagerRequest& r) {
    const std::shared_ptr<Participant>& p = r.participant;
    struct Done {
        ManagerRequest& r;
        ~Done() { ConferenceManager::done(r, wire::uplink::JoinRequest); }
    } finished{r};
    if (p->joined()) return;
    if (r.status != ConferenceLookup::Status::Found) {
        // A database that failed is no fault of the participant: its links stay, so that it
        // may try again.
        refuse(*p, wire::kReasonNoConference, r.status == ConferenceLookup::Status::NotFound);
        return;
    }
    const ConferenceRow& row = r.row;
    wire::JoinRequestMsg req = wire::readJoinRequest(r.text);
    std::u16string_view role;
    if (req.csid == row.presenterPassword) role = wire::kRolePresenter;
    else if (req.csid == row.password) role = wire::kRoleViewer;
    else {
        refuse(*p, wire::kReasonWrongPassword, true);
        return;
    }
    p->name = req.uname;

    // Keyed by the row's NAME: every spelling that the database's collation matches to the
    // row (case, trailing spaces) meets in one room.
    std::shared_ptr<Conference> conf = conferences_.findOrCreate(row.name);
    {
        // Held from the admission through the joiner's first replies, so that no fan-out of
        // another thread reaches the joiner before its JoinAccepted and its list.
        locking::MutexLock g(conf->lock);
        uint16_t number = 1;
        for (auto& [n, member] : conf->members) {
            if (n != number) break;
            ++number;
        }
        std::size_t cost = entryCost(*p);
        // Every number from 1 to 65535 taken, or a list that would outgrow a client's frame.
        bool full = number == 0 || conf->listBytes + cost > Conference::kListBudget;
        if (full || !p->enter(conf, number)) {
            bool empty = conf->members.empty();
            if (full) refuse(*p, kReasonConferenceFull, true);
            if (empty) conferences_.removeAndRetire(conf);
            return;  // a lost downlink: nobody to answer
        }
        conf->members[number] = p;
        conf->listBytes += cost;

        sendTo(*p, wire::downlink::JoinAccepted,
               wire::buildJoinAccepted({std::u16string(wire::kProtocolVersion), row.topic, row.homepage,
                                        std::u16string(role)}));
        std::vector<wire::ParticipantInfo> list;
        list.reserve(conf->members.size());
        for (auto& [n, member] : conf->members)
            list.push_back({member->tunnelId(), member->name, decimal(n)});
        sendTo(*p, wire::downlink::ParticipantList, wire::buildParticipantList(list));
        if (conf->presenter != 0)
            sendTo(*p, wire::downlink::PresenterChanged, wire::buildInfoMessage(decimal(conf->presenter)));
        // Seated only now, with its chat history: the fan-out, which takes no lock, reaches
        // the joiner after its first replies.
        if (auto down = p->downlink()) {
            conf->server = &down->server();
            seatJoiner(*conf->server, conf, number, down->connection());
        }
        sendToOthersLocked(conf, number, wire::downlink::ParticipantJoined,
                           wire::buildParticipantJoined({p->tunnelId(), p->name, decimal(number)}));
    }
}

void ConferenceManager::leave(const std::shared_ptr<Participant>& p) {
    Participant::Membership m = p->membership();
    if (!m.conference) return;
    const std::shared_ptr<Conference> c = std::move(m.conference);
    bool empty;
    {
        // One critical section, so the leaver cannot take the token back between its release
        // and its removal, and a later holder of its number inherits nothing.
        locking::MutexLock g(c->lock);
        if (c->presenter == m.number) {
            c->presenter = 0;
            sendToOthersLocked(c, m.number, wire::downlink::PresentEnd, wire::buildInfoMessage(wire::kPresentEnd));
        }
        sendToOthersLocked(c, m.number, wire::downlink::ParticipantLeft, wire::buildParticipantLeft(p->tunnelId()));
        if (c->hasMember(m.number, *p)) {
            c->members.erase(m.number);
            if (c->server) removeSeat(*c->server, c, m.number);
            c->listBytes -= std::min(c->listBytes, entryCost(*p));
        }
        p->leave();
        empty = c->members.empty();
    }
    if (empty) conferences_.removeAndRetire(c);
    participants_.removeAndRetire(p);
}

void ConferenceManager::chat(const std::shared_ptr<Participant>& p, const std::u16string& text) {
    Participant::Membership m = p->membership();
    if (!m.conference) return;
    BaseServer* server;
    {
        locking::MutexLock g(m.conference->lock);
        server = m.conference->server;
    }
    if (server) chatNow(*server, m, text);
}

void ConferenceManager::chatNow(BaseServer& server, const Participant::Membership& m, std::u16string_view text) {
    if (!m.conference) return;
    wire::ChatLine line = wire::readChatMessage(text);
    if (line.msg.size() > kMaxChatLine) {
        trace("ConferenceManager::chat line too long, dropped\r\n");
        return;
    }
    // The relay, not the sender, says who speaks.
    line.src = m.name;
    wire::Bytes payload = wire::buildChatMessage(line);
    chatToOthers(server, m.conference, m.number, ChatEntry{line.src, line.msg, utcMs()}, std::move(payload));
}

void ConferenceManager::presenterRequest(const Participant& p) {
    Participant::Membership m = p.membership();
    if (!m.conference) return;
    const std::shared_ptr<Conference> c = std::move(m.conference);
    locking::MutexLock g(c->lock);
    if (!c->hasMember(m.number, p)) return;
    if (c->presenter != 0) {
        sendTo(p, wire::downlink::PresentDenied, wire::buildInfoMessage(wire::kPresentDenied));
        return;
    }
    c->presenter = m.number;
    sendToOthersLocked(c, m.number, wire::downlink::PresenterChanged, wire::buildInfoMessage(decimal(m.number)));
    sendTo(p, wire::downlink::PresentGranted, wire::buildInfoMessage(wire::kPresentGranted));
}

void ConferenceManager::presenterRelease(const Participant& p) {
    Participant::Membership m = p.membership();
    if (!m.conference) return;
    const std::shared_ptr<Conference> c = std::move(m.conference);
    locking::MutexLock g(c->lock);
    if (!c->hasMember(m.number, p)) return;
    c->presenter = 0;
    sendToOthersLocked(c, m.number, wire::downlink::PresentEnd, wire::buildInfoMessage(wire::kPresentEnd));
}

}  // namespace QVN
