// Mutex, MutexLock and CondVar: the standard mutex and condition variable with clang's
// thread-safety attributes, so that a field marked MV_GUARDED_BY(m) is checked at compile time
// (clang with -Wthread-safety) to be touched only while m is held. Other compilers see the
// plain standard types. Any thread may use them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define MV_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define MV_THREAD_ATTRIBUTE(x)
#endif

#define MV_CAPABILITY(x) MV_THREAD_ATTRIBUTE(capability(x))
#define MV_SCOPED_CAPABILITY MV_THREAD_ATTRIBUTE(scoped_lockable)
#define MV_GUARDED_BY(x) MV_THREAD_ATTRIBUTE(guarded_by(x))
#define MV_PT_GUARDED_BY(x) MV_THREAD_ATTRIBUTE(pt_guarded_by(x))
#define MV_REQUIRES(...) MV_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
#define MV_ACQUIRE(...) MV_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define MV_RELEASE(...) MV_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
#define MV_EXCLUDES(...) MV_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))
#define MV_RETURN_CAPABILITY(x) MV_THREAD_ATTRIBUTE(lock_returned(x))
#define MV_NO_THREAD_SAFETY_ANALYSIS MV_THREAD_ATTRIBUTE(no_thread_safety_analysis)

namespace locking {

class MV_CAPABILITY("mutex") Mutex {
public:
    void lock() MV_ACQUIRE() { m_.lock(); }
    void unlock() MV_RELEASE() { m_.unlock(); }

private:
    friend class CondVar;
    std::mutex m_;
};

// Holds the mutex for its scope.
class MV_SCOPED_CAPABILITY MutexLock {
public:
    explicit MutexLock(Mutex& m) MV_ACQUIRE(m) : m_(m) { m_.lock(); }
    ~MutexLock() MV_RELEASE() { m_.unlock(); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

private:
    Mutex& m_;
};

// Waits release the mutex while they sleep and hold it again when they return, as the
// standard condition variable does; test the awaited condition in a loop around them.
class CondVar {
public:
    void wait(Mutex& m) MV_REQUIRES(m) {
        std::unique_lock<std::mutex> held(m.m_, std::adopt_lock);
        cv_.wait(held);
        held.release();
    }
    // False when the time ran out.
    template <class Rep, class Period>
    bool waitFor(Mutex& m, std::chrono::duration<Rep, Period> d) MV_REQUIRES(m) {
        std::unique_lock<std::mutex> held(m.m_, std::adopt_lock);
        bool woken = cv_.wait_for(held, d) == std::cv_status::no_timeout;
        held.release();
        return woken;
    }
    void notifyOne() { cv_.notify_one(); }
    void notifyAll() { cv_.notify_all(); }

private:
    std::condition_variable cv_;
};

}  // namespace locking
