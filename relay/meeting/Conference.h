// Conference: one live meeting: its members by participant number, the presenter token, the
// chat history and the fan-out roster. The lock guards members and presenter and is held
// while text frames are handed to the fan-out, so that they keep their order with joins and
// leaves; lock order is conference lock, then a participant's own lock, then a connection's
// lock. The chat history and the roster (the seat arrays) belong to the conference's home
// loop (FanOut), never to a lock.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/locking/Mutex.h"
#include "relay/engine/BaseServer.h"
#include "relay/meeting/Participant.h"

namespace QVN {

// Which completion loop a conference lives on: the same for the spellings the conference
// table matches to one row (ASCII case, trailing spaces), so that the links of members whose
// heads spell the name otherwise still land on the conference's loop.
inline std::size_t loopHash(std::u16string_view name) {
    while (!name.empty() && name.back() == u' ') name.remove_suffix(1);
    uint64_t h = 1469598103934665603ull;
    for (char16_t ch : name) {
        if (ch >= u'A' && ch <= u'Z') ch = static_cast<char16_t>(ch - u'A' + u'a');
        h = (h ^ ch) * 1099511628211ull;
    }
    return static_cast<std::size_t>(h ^ (h >> 29));
}

struct ChatEntry {
    std::u16string src;
    std::u16string msg;
    int64_t storedAtMs = 0;  // UTC milliseconds since the epoch
};

class Conference {
public:
    explicit Conference(std::u16string n) : name(std::move(n)), hash(loopHash(name)) {}

    // The NAME of the conference row, so every spelling that selects the row meets here.
    const std::u16string name;
    const std::size_t hash;  // loopHash(name)

    locking::Mutex lock;
    std::map<uint16_t, std::shared_ptr<Participant>> members MV_GUARDED_BY(lock);
    // True when p is still the member under its number (it may have left meanwhile).
    bool hasMember(uint16_t number, const Participant& p) const MV_REQUIRES(lock) {
        auto it = members.find(number);
        return it != members.end() && it->second.get() == &p;
    }

    // The server whose connections the members' downlinks are (none until the first member
    // is seated).
    BaseServer* server MV_GUARDED_BY(lock) = nullptr;

    // The fan-out roster: the members' numbers in ascending order and their downlinks at the
    // same index, owned by the conference's home loop (see FanOut), so a delivery hands one
    // flat array of connections to the engine without locks.
    std::vector<uint16_t> seatNumbers;
    std::vector<ConnRef> seatConns;
    // Index of the seat of `number`, or the index it would take.
    std::size_t seatIndex(uint16_t number) const {
        return static_cast<std::size_t>(std::lower_bound(seatNumbers.begin(), seatNumbers.end(), number) -
                                        seatNumbers.begin());
    }
    bool hasSeat(std::size_t i, uint16_t number) const { return i < seatNumbers.size() && seatNumbers[i] == number; }
    void putSeat(uint16_t number, const ConnRef& conn) {
        std::size_t i = seatIndex(number);
        if (hasSeat(i, number)) {
            seatConns[i] = conn;
            return;
        }
        seatNumbers.insert(seatNumbers.begin() + static_cast<std::ptrdiff_t>(i), number);
        seatConns.insert(seatConns.begin() + static_cast<std::ptrdiff_t>(i), conn);
    }
    void dropSeat(uint16_t number) {
        std::size_t i = seatIndex(number);
        if (!hasSeat(i, number)) return;
        seatNumbers.erase(seatNumbers.begin() + static_cast<std::ptrdiff_t>(i));
        seatConns.erase(seatConns.begin() + static_cast<std::ptrdiff_t>(i));
    }
    uint16_t presenter MV_GUARDED_BY(lock) = 0;  // 0: nobody

    // Oldest first, at most kChatHistorySize entries and kHistoryBudget bytes of their
    // messages as sent (home loop), so that ChatHistory always fits a client's frame.
    static constexpr std::size_t kChatHistorySize = 101;
    static constexpr std::size_t kHistoryBudget = 2 * 1024 * 1024;
    std::deque<ChatEntry> history;
    std::deque<std::size_t> historyCosts;  // bytes of each entry's ChatMessage payload
    std::size_t historyBytes = 0;
    // Adds a line whose ChatMessage payload takes `cost` bytes; the oldest give way.
    void remember(ChatEntry entry, std::size_t cost) {
        history.push_back(std::move(entry));
        historyCosts.push_back(cost);
        historyBytes += cost;
        while (history.size() > kChatHistorySize || historyBytes > kHistoryBudget) {
            historyBytes -= historyCosts.front();
            historyCosts.pop_front();
            history.pop_front();
        }
    }

    // Bytes of the members' entries as ParticipantJoined payloads; a join that would take it
    // past kListBudget is refused, so ParticipantList always fits a client's frame (4 MiB)
    // with room to spare.
    static constexpr std::size_t kListBudget = 3 * 1024 * 1024;
    std::size_t listBytes MV_GUARDED_BY(lock) = 0;
};

}  // namespace QVN
