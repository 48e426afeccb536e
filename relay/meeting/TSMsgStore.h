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
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace QVN {

template <class T>
class TSMsgStore {
public:
    static constexpr std::size_t kCapacity = 100;

    // Returns true when an older request had to be dropped.
    bool addMsg(T msg, bool mustKeep = false) {
        bool dropped = false;
        {
            std::lock_guard g(mutex_);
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
        signal_.notify_one();
        if (dropped && std::getenv("MARIVOLTE_TRACE")) std::fputs("TSMsgStore::addMsg overflow\r\n", stderr);
        return dropped;
    }

    std::optional<T> takeMsg() {
        std::lock_guard g(mutex_);
        if (list_.empty()) return std::nullopt;
        T msg = std::move(list_.front().msg);
        list_.pop_front();
        return msg;
    }

    // Waits until a request is there or `stop()` has been called (then returns none).
    std::optional<T> waitMsg() {
        std::unique_lock g(mutex_);
        signal_.wait(g, [&] { return !list_.empty() || stopped_; });
        if (list_.empty()) return std::nullopt;
        T msg = std::move(list_.front().msg);
        list_.pop_front();
        return msg;
    }

    void stop() {
        {
            std::lock_guard g(mutex_);
            stopped_ = true;
        }
        signal_.notify_all();
    }

    void clear() {
        std::lock_guard g(mutex_);
        list_.clear();
    }

    std::size_t size() const {
        std::lock_guard g(mutex_);
        return list_.size();
    }

private:
    struct Item {
        T msg;
        bool keep;
    };
    mutable std::mutex mutex_;
    std::condition_variable signal_;
    std::deque<Item> list_;
    bool stopped_ = false;
};

}  // namespace QVN
