/*
 * Drives the virtual cameras. start launches one thread that asks the subclass's produce() for
 * each frame and passes it to the callback. The thread then sleeps until the next tick of its own
 * clock, or until stop sets the shared flag under the mutex and wakes it.
 */
#include "platform/camera/ClockedCamera.h"

#include <chrono>

namespace camera {

ClockedCamera::~ClockedCamera() { stop(); }

bool ClockedCamera::start(FrameCallback onFrame) {
    // Joins any earlier stream first, so only one thread runs produce().
    stop();
    if (width() <= 0 || height() <= 0) {
        setWhy("not configured");
        return false;
    }
    {
        std::lock_guard lock(mutex_);
        stopping_ = false;
    }
    thread_ = std::thread([this, cb = std::move(onFrame)] { run(cb); });
    return true;
}

void ClockedCamera::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

std::string ClockedCamera::why() const {
    std::lock_guard lock(whyMutex_);
    return why_;
}

void ClockedCamera::setWhy(std::string text) {
    std::lock_guard lock(whyMutex_);
    why_ = std::move(text);
}

void ClockedCamera::run(FrameCallback onFrame) {
    using clock = std::chrono::steady_clock;
    // At 15 frames per second the period is about 66.7 ms.
    const auto period = std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(1.0 / rate_));
    std::vector<uint8_t> rgb(static_cast<std::size_t>(width()) * height() * 3);
    auto next = clock::now();
    for (uint64_t index = 0;; ++index) {
        if (!produce(index, rgb)) return;
        onFrame(Frame{rgb, width(), height()});
        next += period;
        const auto now = clock::now();
        if (next < now) next = now;  // a slow consumer does not cause a burst afterwards
        std::unique_lock lock(mutex_);
        // The predicate returns true once stopping_ is set, which ends the thread; a timeout
        // without stop moves on to the next frame.
        if (wake_.wait_until(lock, next, [this] { return stopping_; })) return;
    }
}

}  // namespace camera
