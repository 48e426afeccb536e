// qvwp thread messages: the per-thread message queues through which the hook library and
// the host reach the capture thread (what posted thread messages and registered window
// messages are on Windows). A ThreadMessageQueue belongs to the thread that made it and is
// registered under that thread's id for its lifetime; postThreadMessage may be called from
// any thread. Each queue is bounded, so a stalled reader cannot grow memory without end.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>

namespace qvwp {

struct ThreadMessage {
    unsigned message = 0;
    std::uintptr_t wParam = 0;
    std::intptr_t lParam = 0;
};

// Messages numbered below this are the program's own; registered ones come after.
inline constexpr unsigned kQuitMessage = 0x0012;
inline constexpr unsigned kTimerMessage = 0x0113;
inline constexpr unsigned kFirstRegisteredMessage = 0xC000;

enum class PostResult { posted, full, noQueue };

class ThreadMessageQueue {
public:
    static constexpr std::size_t kDefaultCapacity = 10000;

    // Registers the queue under the calling thread's id (one queue per thread).
    explicit ThreadMessageQueue(std::size_t capacity = kDefaultCapacity);
    ~ThreadMessageQueue();
    ThreadMessageQueue(const ThreadMessageQueue&) = delete;
    ThreadMessageQueue& operator=(const ThreadMessageQueue&) = delete;

    unsigned long threadId() const { return threadId_; }
    // Owner thread: takes the oldest message without waiting.
    bool peek(ThreadMessage& out);
    // Owner thread: waits up to timeout for a message.
    bool wait(ThreadMessage& out, std::chrono::milliseconds timeout);
    // A descriptor that is readable while messages are queued (for poll with other fds).
    int wakeFd() const { return wakeFd_; }
    std::size_t size() const;

private:
    friend PostResult postThreadMessage(unsigned long, unsigned, std::uintptr_t, std::intptr_t);
    PostResult post(const ThreadMessage& m);
    void drainWakeFd();

    unsigned long threadId_;
    std::size_t capacity_;
    int wakeFd_ = -1;
    mutable std::mutex mutex_;
    std::deque<ThreadMessage> messages_;
};

// The calling thread's id (the kernel thread id).
unsigned long currentThreadId();
PostResult postThreadMessage(unsigned long threadId, unsigned message, std::uintptr_t wParam,
                             std::intptr_t lParam);
// The same name gives the same number for the life of the process.
// Any thread: whether a queue is registered for the thread id.
bool hasQueue(unsigned long threadId);

unsigned registerWindowMessage(const char* name);

}  // namespace qvwp
