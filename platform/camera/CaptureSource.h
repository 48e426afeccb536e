// CaptureSource: a camera as the video capture thread sees it. The capture thread opens it,
// asks for a size and frame rate, reads back the size the device settled on, and starts it;
// frames then arrive on the source's own streaming thread until stop. Implementations: the
// V4L2 backend and the virtual cameras (test pattern, looped Y4M clip).
//
// Threads: open, configure, start and stop on one controlling thread (the capture thread);
// the frame callback runs on the source's streaming thread. stop returns only when no
// callback runs any more and none will.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace camera {

// One frame: RGB24 (bytes R, G, B), top row first, rows width × 3 bytes apart. Valid only
// during the callback.
struct Frame {
    std::span<const uint8_t> rgb;
    int width = 0;
    int height = 0;
};
using FrameCallback = std::function<void(const Frame&)>;

// The largest picture any source delivers; bigger requests or files are refused.
inline constexpr int kMaxFrameWidth = 4096;
inline constexpr int kMaxFrameHeight = 4096;

class CaptureSource {
public:
    virtual ~CaptureSource() = default;

    // Finds the device; false when there is none (why() tells).
    virtual bool open() = 0;
    // The device's description, for the trace.
    virtual std::string description() const = 0;
    // Asks for width × height at the given rate; false when the device refuses every
    // format. The size it settled on is then width() × height().
    virtual bool configure(int width, int height, double framesPerSecond) = 0;
    virtual int width() const = 0;
    virtual int height() const = 0;
    // Starts the streaming thread; false when streaming cannot begin.
    virtual bool start(FrameCallback onFrame) = 0;
    virtual void stop() = 0;
    // Why the last step failed, or why streaming ended by itself (device gone).
    virtual std::string why() const = 0;
};

}  // namespace camera
