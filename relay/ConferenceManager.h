// ConferenceManager: the relay's conference logic. Joins (with the database lookup), leaves
// and chat lines are queued and run one after the other by one worker thread; presenter
// requests and releases are answered at once on the completion thread.
//
// DESIGN: the worker is the only user of the ConferenceDirectory and of the database; the
// presenter token and the member maps are guarded by each conference's lock, which every
// fan-out holds. Records are shared pointers, so a request or a frame in flight keeps its
// participant valid however the other thread changes the directories meanwhile.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <thread>

#include "relay/TSMsgStore.h"

namespace QVN {

class ConferenceLookup;
class ConferenceDirectory;
class Participant;
class ParticipantDirectory;

struct ManagerRequest {
    std::shared_ptr<Participant> participant;
    uint8_t type = 0;  // 2 join, 3 leave, 4 chat
    std::u16string text;
};

class ConferenceManager {
public:
    ConferenceManager(ParticipantDirectory& participants, ConferenceDirectory& conferences,
                      ConferenceLookup& database);
    ~ConferenceManager();

    // Starts the worker thread (once, at program start).
    void start();
    // Stops the worker after the request it is running; queued requests are released.
    void stop();

    // Completion thread: a text frame from a participant's uplink.
    void onTextFrame(const std::shared_ptr<Participant>& p, uint8_t type, std::u16string text);
    // Completion thread: a link of a member closed.
    void leaveOnLinkLoss(const std::shared_ptr<Participant>& p);
    // Completion thread: a binary frame from a participant's uplink.
    void routeBinary(const Participant& p, uint8_t type, uint16_t dest, std::span<const uint8_t> data);

    // Runs one request as the worker would (worker thread, or a test driving it directly).
    void runRequest(const ManagerRequest& r);
    // Runs every queued request on the calling thread; only while the worker is not started.
    void runQueued();

private:
    void worker();
    void join(const std::shared_ptr<Participant>& p, const std::u16string& text);
    void leave(const std::shared_ptr<Participant>& p);
    void chat(const std::shared_ptr<Participant>& p, const std::u16string& text);
    void presenterRequest(const Participant& p);
    void presenterRelease(const Participant& p);

    ParticipantDirectory& participants_;
    ConferenceDirectory& conferences_;
    ConferenceLookup& database_;
    TSMsgStore<ManagerRequest> requests_;
    std::thread worker_;
};

}  // namespace QVN
