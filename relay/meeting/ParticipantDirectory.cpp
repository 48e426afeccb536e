/*
 * Keeps each tunnel id's current record in a map and passes removed records to a retirement ring,
 * both under one mutex; records released here and links closed here are handled only after that
 * mutex is let go.
 */
#include "relay/meeting/ParticipantDirectory.h"

namespace QVN {

ParticipantDirectory::~ParticipantDirectory() {
    locking::MutexLock g(mutex_);
    map_.clear();
    ring_.clear();
}

void ParticipantDirectory::insert(const std::shared_ptr<Participant>& p) {
    // Declared before the lock guard, so the replaced record is released after the guard has
    // unlocked.
    std::shared_ptr<Participant> replaced;
    locking::MutexLock g(mutex_);
    auto& slot = map_[p->tunnelId()];
    replaced = std::move(slot);
    slot = p;
}

std::shared_ptr<Participant> ParticipantDirectory::find(const std::u16string& tunnelId) const {
    locking::MutexLock g(mutex_);
    auto it = map_.find(tunnelId);
    return it == map_.end() ? nullptr : it->second;
}

void ParticipantDirectory::removeAndRetire(const std::shared_ptr<Participant>& p) {
    std::shared_ptr<Participant> displaced;
    {
        locking::MutexLock g(mutex_);
        auto it = map_.find(p->tunnelId());
        if (it != map_.end() && it->second == p) map_.erase(it);
        // If the same record is retired again exactly 100 removals later, the ring hands it back
        // and its links stay open.
        displaced = ring_.retire(p);
    }
    // The record retired 100 removals ago is destroyed now: its links close.
    if (displaced && displaced != p) displaced->closeLinks();
}

std::size_t ParticipantDirectory::size() const {
    locking::MutexLock g(mutex_);
    return map_.size();
}

}  // namespace QVN
