// CommandQueue: the numbered commands a video thread is driven by (what posted thread
// messages are elsewhere). Posts fail until the owning thread has opened the queue and after
// it has closed it, so a starter can post until accepted; frame commands carry an owned
// picture, and their number is bounded so a slow consumer drops frames instead of growing.
// post from any thread; open, close and wait on the owning thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace media {

// Ends the thread that owns the queue (both video threads use it).
inline constexpr int kQuitCommand = 1066;

struct Command {
    int number = 0;
    int64_t param = 0;
    std::unique_ptr<std::vector<uint8_t>> block;  // frame commands only
};

class CommandQueue {
public:
    explicit CommandQueue(std::size_t maxBlocks = 8) : maxBlocks_(maxBlocks) {}

    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
    }
    void close() {
        std::lock_guard lock(mutex_);
        open_ = false;
        commands_.clear();
        blocks_ = 0;
    }
    // False when the queue is not open, or a block command finds the block limit reached.
    bool post(Command c) {
        {
            std::lock_guard lock(mutex_);
            if (!open_) return false;
            if (c.block) {
                if (blocks_ >= maxBlocks_) return false;
                ++blocks_;
            }
            commands_.push_back(std::move(c));
        }
        wake_.notify_one();
        return true;
    }
    bool post(int number, int64_t param = 0) { return post(Command{number, param, nullptr}); }
    // The next command, waiting until `until` at the latest (none then).
    std::optional<Command> waitUntil(std::chrono::steady_clock::time_point until) {
        std::unique_lock lock(mutex_);
        if (!wake_.wait_until(lock, until, [this] { return !commands_.empty(); })) return std::nullopt;
        Command c = std::move(commands_.front());
        commands_.pop_front();
        if (c.block) --blocks_;
        return c;
    }

private:
    const std::size_t maxBlocks_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Command> commands_;
    std::size_t blocks_ = 0;
    bool open_ = false;
};

}  // namespace media
