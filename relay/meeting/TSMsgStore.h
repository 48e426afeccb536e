// TSMsgStore: the bounded queue through which the completion thread hands join, leave and
// chat requests to the conference manager's worker. addMsg may be called from any thread,
// takeMsg/waitMsg by the single consumer. The lock is held only while the list changes.
//
// Capacity 100: when full, the oldest request is dropped. A request that `mustKeep` marks
// is never dropped. The relay marks every request so: a lost join or chat line gets no
// reply and a lost leave keeps a departed member in its conference for good; the queue is
// bounded instead by back-pressure (each link stops being read while it has too many
// requests outstanding, see UpLinkHandler), so its length is bounded by the links.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <optional>

#include "platform/locking/Mutex.h"

namespace QVN {

template <class T>
class TSMsgStore {
public:
    static constexpr std::size_t kCapacity = 100;

    // Returns true when an older request had to be dropped.
    bool addMsg(T msg, bool mustKeep = false) {
        bool dropped = false;
        {
            locking::MutexLock g(mutex_);
            if (list_.size() >= kCapacity) {
                for (auto it = list_.begin(); it != list_.end(); ++it) {
                    if (!it->keep) {
                        list_.erase(it);
                        dropped = true;
                        break;
                    }
                }
            }
            list_.push_back(Item{std::move(msg), mustKeep});
        }
        signal_.notifyOne();
        if (dropped && std::getenv("MARIVOLTE_TRACE")) std::fputs("TSMsgStore::addMsg overflow\r\n", stderr);
        return dropped;
    }

    std::optional<T> takeMsg() {
        locking::MutexLock g(mutex_);
        if (list_.empty()) return std::nullopt;
        T msg = std::move(list_.front().msg);
        list_.pop_front();
        return msg;
    }

    // Waits until a request is there or `stop()` has been called (then returns none).
    std::optional<T> waitMsg() {
        locking::MutexLock g(mutex_);
        while (list_.empty() && !stopped_) signal_.wait(mutex_);
        if (list_.empty()) return std::nullopt;
        T msg = std::move(list_.front().msg);
        list_.pop_front();
        return msg;
    }

    void stop() {
        {
            locking::MutexLock g(mutex_);
            stopped_ = true;
        }
        signal_.notifyAll();
    }

    void clear() {
        locking::MutexLock g(mutex_);
        list_.clear();
    }

    std::size_t size() const {
        locking::MutexLock g(mutex_);
        return list_.size();
    }

private:
    struct Item {
        T msg;
        bool keep;
    };
    mutable locking::Mutex mutex_;
    locking::CondVar signal_;
    std::deque<Item> list_ MV_GUARDED_BY(mutex_);
    bool stopped_ MV_GUARDED_BY(mutex_) = false;
};

}  // namespace QVN
