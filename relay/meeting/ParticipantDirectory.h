// ParticipantDirectory: participants by tunnel id, and the ring where removed ones retire.
// Used by the completion thread (binding links) and the worker thread (leaves), so every
// operation takes the directory's lock; none calls out while holding it.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "platform/locking/Mutex.h"
#include "relay/meeting/Participant.h"
#include "relay/meeting/RetirementRing.h"

namespace QVN {

class ParticipantDirectory {
public:
    ~ParticipantDirectory();

    // Stores the record under its tunnel id, replacing the entry kept there; the replaced
    // record lives on for as long as its links or its conference refer to it.
    void insert(const std::shared_ptr<Participant>& p);
    std::shared_ptr<Participant> find(const std::u16string& tunnelId) const;
    // Removes the entry only if it is this record (a newer downlink may have reused the
    // tunnel id), then retires the record.
    void removeAndRetire(const std::shared_ptr<Participant>& p);
    std::size_t size() const;

    // Uplinks bind to a record only from its downlink's address ("linkAddressCheck" in
    // servercfg.xml; off for sites whose clients reach the relay through proxy farms). Set
    // before the engine starts.
    bool checkPeerAddress = true;

private:
    mutable locking::Mutex mutex_;
    std::map<std::u16string, std::shared_ptr<Participant>> map_ MV_GUARDED_BY(mutex_);
    RetirementRing<Participant> ring_ MV_GUARDED_BY(mutex_);
};

}  // namespace QVN
