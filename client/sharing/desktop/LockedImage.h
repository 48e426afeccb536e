// LockedImage: a ViewerImage in memory (0x00RRGGBB) with its own lock, for viewers without
// a window (tests, tools, a headless client): the viewer thread draws, any other thread takes
// snapshots or waits for the next completed update.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "client/sharing/RgbImage.h"

class LockedImage : public ViewerImage {
public:
    struct Snapshot {
        int width = 0, height = 0;
        std::vector<std::uint32_t> pixels;
        std::uint64_t updates = 0;
        std::uint32_t at(int x, int y) const { return pixels[std::size_t(y) * width + x]; }
    };

    bool resize(int width, int height) override;
    void fillWhite() override;
    void fillRect(const rfb::Rect& rect, std::uint32_t rgb) override;
    void setPixels(const rfb::Rect& rect, const std::uint32_t* rgb) override;
    void copyRect(const rfb::Rect& dest, rfb::Point source) override;
    void updateDone() override;

    Snapshot snapshot() const;
    std::uint64_t updates() const;
    // Waits until pred(snapshot) holds, checking after every completed update and whitening.
    template <typename Pred>
    bool waitFor(Pred pred, std::chrono::milliseconds timeout) {
        const auto until = std::chrono::steady_clock::now() + timeout;
        std::unique_lock lock(mutex_);
        for (;;) {
            if (pred(snapshotLocked())) return true;
            if (changed_.wait_until(lock, until) == std::cv_status::timeout) return pred(snapshotLocked());
        }
    }

private:
    Snapshot snapshotLocked() const;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    RgbImage image_;
    std::uint64_t updates_ = 0;
};
