// ConferenceManager: the relay's conference logic. Joins and leaves are queued and run one
// after the other by one worker thread; the database lookup of a join runs on a small pool of
// lookup threads (one database connection each), so a slow or frozen database delays joins
// only, never chat or leaves. Presenter requests and releases are answered at once on the
// completion thread, and so is a chat line when nothing of its link waits in the worker's
// queue (otherwise it is queued behind, to keep the link's order).
//
// DESIGN: the worker is the only user of the ConferenceDirectory; a join is looked up on a
// lookup thread and then admitted by the worker through the same queue. The presenter token
// and the member maps are guarded by each conference's lock, under which notices are handed
// to the fan-out; binary frames and chat lines go to the fan-out without it (FanOut), and the
// chat history lives with the roster on the home loop.
// Records are shared pointers, so a request or a frame in flight keeps its participant valid
// however the other threads change the directories meanwhile. Nothing is dropped from the
// queue: its length is bounded by the links, each of which stops being read while it has too
// many requests outstanding (UpLinkHandler).
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/locking/Mutex.h"
#include "relay/engine/BaseServer.h"
#include "relay/meeting/Participant.h"
#include "relay/meeting/TSMsgStore.h"
#include "relay/store/ConferenceDatabase.h"

namespace QVN {

class ConferenceDirectory;
class ParticipantDirectory;

// Whoever queued a request and wants to know when the worker has finished with it (the
// uplink that stops reading meanwhile). Called on the worker thread.
class RequestSource {
public:
    virtual ~RequestSource() = default;
    virtual void requestDone(uint8_t type) = 0;
};

struct ManagerRequest {
    std::shared_ptr<Participant> participant;
    uint8_t type = 0;  // 2 join, 3 leave, 4 chat, kAdmit
    std::u16string text;
    std::shared_ptr<RequestSource> source;
    // kAdmit: the result of the join's lookup.
    ConferenceLookup::Status status = ConferenceLookup::Status::Failed;
    ConferenceRow row;
};

class ConferenceManager {
public:
    // A join whose lookup has finished, queued back by a lookup thread.
    static constexpr uint8_t kAdmit = 0x80;
    // Longest user name a join may carry, and longest chat line relayed (characters).
    static constexpr std::size_t kMaxUserName = 255;
    static constexpr std::size_t kMaxChatLine = 4095;

    ConferenceManager(ParticipantDirectory& participants, ConferenceDirectory& conferences,
                      ConferenceLookup& database);
    ~ConferenceManager();

    // Starts the worker and one lookup thread per database slot (once, at program start).
    void start();
    // Stops the worker after the request it is running and the lookup threads; queued
    // requests are released. Lookups waiting for the database are interrupted; returns false
    // when a lookup thread has not ended within `wait` (it is then left behind).
    bool stop(std::chrono::milliseconds wait = std::chrono::milliseconds(1500));

    // Completion thread: a join, leave or chat request from a participant's uplink; `source`
    // learns when it has been served.
    void queueRequest(const std::shared_ptr<Participant>& p, uint8_t type, std::u16string text,
                      std::shared_ptr<RequestSource> source);
    // Completion thread: any other text frame (presenter request and release run at once).
    void onTextFrame(const std::shared_ptr<Participant>& p, uint8_t type, std::u16string text);
    // Completion thread: a link of a member closed.
    void leaveOnLinkLoss(const std::shared_ptr<Participant>& p);
    // A chat line of member m that needs nothing of the worker (no request of its link is
    // queued before it): relayed from the calling loop, at once when that is the conference's
    // home loop. Any thread.
    static void chatNow(BaseServer& server, const Participant::Membership& m, std::u16string_view text);

    // Runs one request as the worker would (worker thread, or a test driving it directly).
    void runRequest(ManagerRequest& r);
    // Runs every queued request on the calling thread, lookups included; only while the
    // worker is not started.
    void runQueued();

private:
    void worker();
    void lookupThread(std::size_t slot);
    void join(ManagerRequest& r);
    void admit(ManagerRequest& r);
    void refuse(Participant& p, std::u16string_view reason, bool closeLinks);
    void leave(const std::shared_ptr<Participant>& p);
    void chat(const std::shared_ptr<Participant>& p, const std::u16string& text);
    void presenterRequest(const Participant& p);
    void presenterRelease(const Participant& p);
    static void done(ManagerRequest& r, uint8_t type);

    ParticipantDirectory& participants_;
    ConferenceDirectory& conferences_;
    ConferenceLookup& database_;
    TSMsgStore<ManagerRequest> requests_;
    std::thread worker_;

    // Joins waiting for a lookup thread, at most one per link.
    locking::Mutex lookupMutex_;
    locking::CondVar lookupSignal_;
    std::deque<ManagerRequest> lookups_ MV_GUARDED_BY(lookupMutex_);
    bool lookupStopped_ MV_GUARDED_BY(lookupMutex_) = false;
    int lookupThreadsRunning_ MV_GUARDED_BY(lookupMutex_) = 0;
    std::vector<std::thread> lookupThreads_;
};

}  // namespace QVN
