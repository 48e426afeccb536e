// Conference: one live meeting: its members by participant number, the presenter token and
// the chat history. The lock guards members and presenter and is held through every fan-out;
// lock order is conference lock, then a participant's own lock, then a connection's lock.
// The chat history belongs to the worker thread.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "relay/BaseServer.h"
#include "relay/Participant.h"

namespace QVN {

struct ChatEntry {
    std::u16string src;
    std::u16string msg;
    int64_t storedAtMs = 0;  // UTC milliseconds since the epoch
};

class Conference {
public:
    explicit Conference(std::u16string n) : name(std::move(n)) {}

    // The NAME of the conference row, so every spelling that selects the row meets here.
    const std::u16string name;

    std::mutex lock;
    std::map<uint16_t, std::shared_ptr<Participant>> members;  // guarded by lock

    // The members' downlink connections in ascending number, kept beside the map (guarded by
    // lock), so a fan-out posts straight to the connections without taking each member's
    // own lock or copying its handler.
    struct Target {
        uint16_t number;
        BaseServer* server;
        ConnRef conn;
    };
    std::vector<Target> targets;
    void addTarget(uint16_t number, BaseServer* server, ConnRef conn) {
        auto it = std::lower_bound(targets.begin(), targets.end(), number,
                                   [](const Target& t, uint16_t n) { return t.number < n; });
        targets.insert(it, Target{number, server, conn});
    }
    void removeTarget(uint16_t number) {
        std::erase_if(targets, [&](const Target& t) { return t.number == number; });
    }
    uint16_t presenter = 0;                                    // guarded by lock; 0: nobody

    // Oldest first, at most kChatHistorySize entries and kHistoryBudget bytes of their
    // messages as sent (worker thread), so that ChatHistory always fits a client's frame.
    static constexpr std::size_t kChatHistorySize = 101;
    static constexpr std::size_t kHistoryBudget = 2 * 1024 * 1024;
    std::deque<ChatEntry> history;
    std::deque<std::size_t> historyCosts;  // bytes of each entry's ChatMessage payload
    std::size_t historyBytes = 0;

    // Bytes of the members' entries as ParticipantJoined payloads (guarded by lock); a join
    // that would take it past kListBudget is refused, so ParticipantList always fits a
    // client's frame (4 MiB) with room to spare.
    static constexpr std::size_t kListBudget = 3 * 1024 * 1024;
    std::size_t listBytes = 0;
};

}  // namespace QVN
