// EncodePool: a small pool of worker threads that runs the jobs of one batch (the rects of
// one update) together with the calling thread and returns when all are done. Owned by an
// EncoderManager; run() is called by one thread at a time, the workers only run its jobs.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class EncodePool {
public:
    // workers threads besides the caller; 0 runs every job on the caller.
    explicit EncodePool(int workers);
    ~EncodePool();
    EncodePool(const EncodePool&) = delete;
    EncodePool& operator=(const EncodePool&) = delete;

    // Runs job(0) .. job(n - 1), each once, on the workers and the calling thread.
    void run(int n, const std::function<void(int)>& job);
    int workers() const { return static_cast<int>(threads_.size()); }

    // Cores less one (the caller works too), at least one.
    static int defaultWorkers();

private:
    void workerMain();
    // Takes and runs jobs of the current batch until none is left.
    void drain(std::unique_lock<std::mutex>& lock);

    std::mutex mutex_;
    std::condition_variable work_, done_;
    const std::function<void(int)>* job_ = nullptr;
    int count_ = 0, next_ = 0, finished_ = 0;
    std::uint64_t batch_ = 0;
    bool quit_ = false;
    std::vector<std::thread> threads_;
};
