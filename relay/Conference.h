// Conference: one live meeting: its members by participant number, the presenter token and
// the chat history. The lock guards members and presenter and is held through every fan-out;
// lock order is conference lock, then a participant's own lock, then a connection's lock.
// The chat history belongs to the worker thread.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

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

    // The name exactly as the first joiner sent it.
    const std::u16string name;

    std::mutex lock;
    std::map<uint16_t, std::shared_ptr<Participant>> members;  // guarded by lock
    uint16_t presenter = 0;                                    // guarded by lock; 0: nobody

    // Oldest first, at most kChatHistorySize entries (worker thread).
    static constexpr std::size_t kChatHistorySize = 101;
    std::deque<ChatEntry> history;
};

}  // namespace QVN
