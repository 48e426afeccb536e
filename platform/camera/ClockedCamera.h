// ClockedCamera: the common part of the virtual cameras: a streaming thread that produces
// one frame per period of its own clock (as a camera runs at its own rate, whatever the
// grabber wants) and hands it to the callback. Subclasses fill the frames.
//
// Threads: as CaptureSource; produce() runs on the streaming thread only. A subclass stops
// the stream in its own destructor, before its part of the object is gone.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/camera/CaptureSource.h"

namespace camera {

class ClockedCamera : public CaptureSource {
public:
    ~ClockedCamera() override;
    bool start(FrameCallback onFrame) override;
    void stop() override;
    std::string why() const override;

protected:
    // Frames per second of the source's own clock; set by configure().
    void setRate(double framesPerSecond) { rate_ = framesPerSecond; }
    // Fills `rgb` (width() × height() × 3 bytes) with frame number `index`; false ends the
    // stream (why() then tells).
    virtual bool produce(uint64_t index, std::vector<uint8_t>& rgb) = 0;
    void setWhy(std::string text);

private:
    void run(FrameCallback onFrame);

    double rate_ = 15;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    mutable std::mutex whyMutex_;
    std::string why_;
};

}  // namespace camera
