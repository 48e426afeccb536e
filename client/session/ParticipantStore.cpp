/*
 * Keeps a map from tunnel id to participant record behind one mutex. Each method takes the lock
 * for its whole access and hands back copies or moved-out records, so callers never hold
 * references into the map.
 */
#include "client/session/ParticipantStore.h"

#include <string>

#include "wire/Utf.h"

namespace session {

void ParticipantStore::replaceAll(std::span<const wire::ParticipantInfo> members) {
    // Built before the lock is taken, and for duplicate ids the last record wins. After the swap
    // the old map sits in `fresh`, which is destroyed after the lock guard is released, so freeing
    // it happens outside the lock.
    std::map<std::u16string, wire::ParticipantInfo> fresh;
    for (const auto& m : members) fresh.insert_or_assign(m.id, m);
    std::lock_guard lock(mutex_);
    byId_.swap(fresh);
}

std::optional<wire::ParticipantInfo> ParticipantStore::add(const wire::ParticipantInfo& member) {
    std::lock_guard lock(mutex_);
    std::optional<wire::ParticipantInfo> previous;
    // Moved out first; insert_or_assign then overwrites the moved-from entry.
    if (auto it = byId_.find(member.id); it != byId_.end()) previous = std::move(it->second);
    byId_.insert_or_assign(member.id, member);
    return previous;
}

std::optional<wire::ParticipantInfo> ParticipantStore::remove(const std::u16string& id) {
    std::lock_guard lock(mutex_);
    auto it = byId_.find(id);
    if (it == byId_.end()) return std::nullopt;
    wire::ParticipantInfo removed = std::move(it->second);
    byId_.erase(it);
    return removed;
}

std::optional<std::u16string> ParticipantStore::nameOf(uint16_t number) const {
    // Participant numbers are unsigned: formatted as such, 40000 still finds "40000".
    const std::u16string tmpid = wire::widen(std::to_string(number));
    std::lock_guard lock(mutex_);
    for (const auto& [id, m] : byId_)
        if (m.tmpid == tmpid) return m.name;
    return std::nullopt;
}

std::vector<wire::ParticipantInfo> ParticipantStore::members() const {
    std::lock_guard lock(mutex_);
    std::vector<wire::ParticipantInfo> out;
    out.reserve(byId_.size());
    for (const auto& [id, m] : byId_) out.push_back(m);
    return out;
}

std::size_t ParticipantStore::size() const {
    std::lock_guard lock(mutex_);
    return byId_.size();
}

}  // namespace session
