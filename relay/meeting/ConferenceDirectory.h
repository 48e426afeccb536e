// ConferenceDirectory: live conferences by name (compared exactly), and the ring where
// removed ones retire. Used only by the conference manager's worker thread.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "relay/meeting/Conference.h"
#include "relay/meeting/RetirementRing.h"

namespace QVN {

class ConferenceDirectory {
public:
    std::shared_ptr<Conference> find(const std::u16string& name) const {
        auto it = map_.find(name);
        return it == map_.end() ? nullptr : it->second;
    }
    std::shared_ptr<Conference> findOrCreate(const std::u16string& name) {
        auto& slot = map_[name];
        if (!slot) slot = std::make_shared<Conference>(name);
        return slot;
    }
    void removeAndRetire(const std::shared_ptr<Conference>& c) {
        auto it = map_.find(c->name);
        if (it != map_.end() && it->second == c) map_.erase(it);
        ring_.retire(c);
    }
    std::size_t size() const { return map_.size(); }
    // Program end: members and conferences refer to each other until they leave.
    void clearAll() {
        for (auto& [name, c] : map_) {
            locking::MutexLock g(c->lock);
            for (auto& [n, p] : c->members) p->leave();
            c->members.clear();
        }
        map_.clear();
        ring_.clear();
    }

private:
    std::map<std::u16string, std::shared_ptr<Conference>> map_;
    RetirementRing<Conference> ring_;
};

}  // namespace QVN
