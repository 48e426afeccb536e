// ParticipantStore: the other members of the conference as the relay announced them, keyed
// by tunnel id (ordered by UTF-16 code units). Owned by the conference controller. The
// downlink thread changes it; name lookups come from any thread (the video display), so
// every operation takes the store's own lock.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "wire/ControlMessages.h"

namespace session {

class ParticipantStore {
public:
    // Replaces everything; a later record with the same id replaces an earlier one.
    void replaceAll(std::span<const wire::ParticipantInfo> members);
    // Adds or replaces; returns the record that the same id held before, if any.
    std::optional<wire::ParticipantInfo> add(const wire::ParticipantInfo& member);
    // Removes and returns the record, or none for an unknown id.
    std::optional<wire::ParticipantInfo> remove(const std::u16string& id);
    // The name of the first record (in id order) whose tmpid is `number` in decimal.
    std::optional<std::u16string> nameOf(uint16_t number) const;
    std::vector<wire::ParticipantInfo> members() const;  // in id order
    std::size_t size() const;

private:
    mutable std::mutex mutex_;
    std::map<std::u16string, wire::ParticipantInfo> byId_;
};

}  // namespace session
