/*
 * Keeps one bounded message queue per kernel thread id in a process-wide registry, so any thread
 * can post to a thread by its id while only the owner reads. A post takes the registry lock, then
 * the queue's own lock, and bumps an eventfd counter. Peek resets that counter once the queue is
 * empty, so the descriptor stays readable while messages wait. Window message names map to numbers
 * counted up from kFirstRegisteredMessage.
 */
#include "qvwphook/ThreadMessages.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <map>
#include <string>

namespace qvwp {

namespace {

std::mutex& registryMutex() {
    static std::mutex m;
    return m;
}
std::map<unsigned long, ThreadMessageQueue*>& registry() {
    static std::map<unsigned long, ThreadMessageQueue*> r;
    return r;
}

}  // namespace

unsigned long currentThreadId() { return static_cast<unsigned long>(syscall(SYS_gettid)); }

ThreadMessageQueue::ThreadMessageQueue(std::size_t capacity)
    : threadId_(currentThreadId()), capacity_(capacity ? capacity : kDefaultCapacity) {
    wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    std::lock_guard lock(registryMutex());
    // A second queue made on the same thread replaces the entry of the first one.
    registry()[threadId_] = this;
}

ThreadMessageQueue::~ThreadMessageQueue() {
    {
        // Once unregistered no poster can reach this object: posts hold the registry lock.
        std::lock_guard lock(registryMutex());
        auto it = registry().find(threadId_);
        // Erasing only an entry that still points here keeps an older queue's destruction from
        // unregistering a newer queue of the same thread.
        if (it != registry().end() && it->second == this) registry().erase(it);
    }
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

PostResult ThreadMessageQueue::post(const ThreadMessage& m) {
    std::lock_guard lock(mutex_);
    // At capacity the message is not queued and the caller is told full, so it can hold the
    // message and retry.
    if (messages_.size() >= capacity_) return PostResult::full;
    messages_.push_back(m);
    const std::uint64_t one = 1;
    if (wakeFd_ >= 0) [[maybe_unused]] auto n = ::write(wakeFd_, &one, sizeof one);
    return PostResult::posted;
}

void ThreadMessageQueue::drainWakeFd() {
    std::uint64_t v;
    // One read of an eventfd resets its counter to zero, however many posts raised it; being
    // nonblocking, it returns at once when the counter is already zero.
    if (wakeFd_ >= 0) [[maybe_unused]] auto n = ::read(wakeFd_, &v, sizeof v);
}

bool ThreadMessageQueue::peek(ThreadMessage& out) {
    std::lock_guard lock(mutex_);
    if (messages_.empty()) {
        drainWakeFd();
        return false;
    }
    out = messages_.front();
    messages_.pop_front();
    // Draining only after the last message keeps the descriptor readable while any message
    // remains.
    if (messages_.empty()) drainWakeFd();
    return true;
}

bool ThreadMessageQueue::wait(ThreadMessage& out, std::chrono::milliseconds timeout) {
    if (peek(out)) return true;
    pollfd p{wakeFd_, POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(timeout.count()));
    return peek(out);
}

std::size_t ThreadMessageQueue::size() const {
    std::lock_guard lock(mutex_);
    return messages_.size();
}

PostResult postThreadMessage(unsigned long threadId, unsigned message, std::uintptr_t wParam,
                             std::intptr_t lParam) {
    std::lock_guard lock(registryMutex());
    auto it = registry().find(threadId);
    if (it == registry().end()) return PostResult::noQueue;
    return it->second->post({message, wParam, lParam});
}

bool hasQueue(unsigned long threadId) {
    std::lock_guard lock(registryMutex());
    return registry().count(threadId) != 0;
}

unsigned registerWindowMessage(const char* name) {
    static std::mutex m;
    static std::map<std::string, unsigned> numbers;
    std::lock_guard lock(m);
    // try_emplace keeps an existing number, so a repeated name gets its first number back; a new
    // name gets the next one, e.g. the third distinct name gets 0xC002.
    auto [it, added] = numbers.try_emplace(name, kFirstRegisteredMessage + static_cast<unsigned>(numbers.size()));
    return it->second;
}

}  // namespace qvwp
