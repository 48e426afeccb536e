// Conference: one live meeting: its members by participant number, the presenter token, the
// chat history and the fan-out roster. The lock guards members and presenter and is held
// while text frames are handed to the fan-out, so that they keep their order with joins and
// leaves; lock order is conference lock, then a participant's own lock, then a connection's
// lock. The chat history belongs to the worker thread; the roster (`seats`) to the server's
// fan-out (the conference's home loop in the engine), never to a lock.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "relay/BaseServer.h"
#include "relay/Participant.h"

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

    std::mutex lock;
    std::map<uint16_t, std::shared_ptr<Participant>> members;  // guarded by lock

    // The server whose connections the members' downlinks are (guarded by lock; none until
    // the first member is seated).
    BaseServer* server = nullptr;

    // The fan-out roster: the members' downlinks in ascending number, owned by the server's
    // fan-out (see BaseServer::addSeat), so a delivery walks a flat array without locks.
    struct Seat {
        uint16_t number;
        ConnRef conn;
    };
    std::vector<Seat> seats;
    void putSeat(uint16_t number, const ConnRef& conn) {
        auto it = std::lower_bound(seats.begin(), seats.end(), number,
                                   [](const Seat& t, uint16_t n) { return t.number < n; });
        if (it != seats.end() && it->number == number) it->conn = conn;
        else seats.insert(it, Seat{number, conn});
    }
    void dropSeat(uint16_t number) {
        auto it = std::lower_bound(seats.begin(), seats.end(), number,
                                   [](const Seat& t, uint16_t n) { return t.number < n; });
        if (it != seats.end() && it->number == number) seats.erase(it);
    }
    const Seat* findSeat(uint16_t number) const {
        auto it = std::lower_bound(seats.begin(), seats.end(), number,
                                   [](const Seat& t, uint16_t n) { return t.number < n; });
        return it != seats.end() && it->number == number ? &*it : nullptr;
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
