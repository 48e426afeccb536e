// V4l2Camera: the real camera backend. It uses the first /dev/video* node that captures
// video, asks libv4l2 for RGB24 (libv4l2 converts from whatever the device sends) at the
// requested size and frame interval, and reads frames on its streaming thread. A device that
// disappears ends the stream quietly (why() tells), never the program.
//
// Threads: as CaptureSource.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "platform/camera/CaptureSource.h"

namespace camera {

class V4l2Camera : public CaptureSource {
public:
    // `devicePattern` names the nodes tried in order; %d is replaced by 0..63.
    explicit V4l2Camera(std::string devicePattern = "/dev/video%d") : pattern_(std::move(devicePattern)) {}
    ~V4l2Camera() override;

    bool open() override;
    std::string description() const override { return description_; }
    bool configure(int width, int height, double framesPerSecond) override;
    int width() const override { return width_; }
    int height() const override { return height_; }
    bool start(FrameCallback onFrame) override;
    void stop() override;
    std::string why() const override;

private:
    void run(FrameCallback onFrame);
    void setWhy(std::string text);
    void closeDevice();

    std::string pattern_;
    int fd_ = -1;
    std::string description_;
    int width_ = 0;
    int height_ = 0;
    int stride_ = 0;
    std::size_t imageSize_ = 0;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    mutable std::mutex whyMutex_;
    std::string why_;
};

}  // namespace camera
