/*
 * Runs a batch of indexed jobs on worker threads and the calling thread, all through one
 * mutex-guarded state: run() publishes the job and count and bumps batch_, workers wake on work_,
 * and each thread claims the next index in drain() and runs it with the lock released. Whoever
 * finishes the last job signals done_, so run() can clear job_ once every job has returned.
 */
#include "client/sharing/EncodePool.h"

#include <algorithm>

EncodePool::EncodePool(int workers) {
    for (int i = 0; i < workers; ++i) threads_.emplace_back([this] { workerMain(); });
}

EncodePool::~EncodePool() {
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    work_.notify_all();
    for (auto& t : threads_) t.join();
}

int EncodePool::defaultWorkers() {
    const int cores = static_cast<int>(std::thread::hardware_concurrency());
    return std::max(1, cores - 1);
}

void EncodePool::drain(std::unique_lock<std::mutex>& lock) {
    while (job_ && next_ < count_) {
        const int i = next_++;
        const auto* job = job_;
        lock.unlock();
        (*job)(i);
        lock.lock();
        if (++finished_ == count_) done_.notify_all();
    }
}

void EncodePool::workerMain() {
    std::unique_lock lock(mutex_);
    std::uint64_t seen = 0;
    for (;;) {
        work_.wait(lock, [&] { return quit_ || (batch_ != seen && job_ && next_ < count_); });
        if (quit_) return;
        seen = batch_;
        drain(lock);
    }
}

void EncodePool::run(int n, const std::function<void(int)>& job) {
    if (n <= 0) return;
    std::unique_lock lock(mutex_);
    job_ = &job;
    count_ = n;
    next_ = finished_ = 0;
    ++batch_;
    // A single job is run by the caller alone, so no worker is woken.
    if (n > 1) work_.notify_all();
    drain(lock);
    done_.wait(lock, [&] { return finished_ == count_; });
    job_ = nullptr;
}
