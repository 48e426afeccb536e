// GrabberCbXC: the frame grabber between the camera and the capture thread. For every camera
// frame it applies the rate gate, scales the frame to the target size (bottom-up BGR, see
// FrameScaling) and posts it as a frame command (1084) to the capture thread.
//
// Threads: onFrame runs on the camera's streaming thread; prepare, enable and disable on the
// capture thread while the camera does not stream; setRate from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "client/media/video/CommandQueue.h"
#include "client/media/video/RateGate.h"
#include "platform/camera/CaptureSource.h"

namespace media {

inline constexpr int kFrameCommand = 1084;

class GrabberCbXC {
public:
    using Clock = std::function<uint64_t()>;
    GrabberCbXC(CommandQueue& captureThread, Clock clock) : queue_(captureThread), clock_(std::move(clock)) {}

    // Source size: the camera's actual width truncated to a multiple of 8, and its height.
    void prepare(int actualWidth, int actualHeight, int targetWidth, int targetHeight);
    void setEnabled(bool on) { enabled_ = on; }
    bool enabled() const { return enabled_; }
    void setRate(float framesPerSecond) { gate_.setRate(framesPerSecond); }
    int targetWidth() const { return dstW_; }
    int targetHeight() const { return dstH_; }

    // The streaming thread's callback; frames of another size than prepared are dropped.
    void onFrame(const camera::Frame& frame);

private:
    CommandQueue& queue_;
    Clock clock_;
    std::atomic<bool> enabled_{false};
    RateGate gate_;
    int actualW_ = 0, srcW_ = 0, srcH_ = 0, dstW_ = 0, dstH_ = 0;
};

}  // namespace media
