// VideoCapture: the sending half of video. Its capture thread owns the camera and the Xvid
// encoder and is driven by commands: 1065 ready check, 1066 quit, 1069 start camera, 1070
// stop camera, 1084 frame (from the grabber). Each coded frame becomes a packet (header and
// Xvid data) handed to the sink.
//
// Threads: start, applyPreset, postStartCamera, postStop and leave from the controller's
// threads (applyPreset from any); everything else on the capture thread; the grabber's
// callback on the camera's streaming thread.
//
// DESIGN: the camera path is idle or running. Start camera marks it running first, so a
// camera that cannot be opened leaves it running and silent (the trace tells why) until a
// stop; a further start is ignored meanwhile. Stop ends the camera's stream (waiting for its
// thread) before the encoder is destroyed, so no frame reaches a dying encoder; frames still
// queued find the encoder gone and are dropped. A camera that disappears ends its stream by
// itself: the path stays running but silent, and stop releases it as usual.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "client/media/video/CallBackVideo.h"
#include "client/media/video/CommandQueue.h"
#include "client/media/video/GrabberCbXC.h"
#include "client/media/video/VideoAlerts.h"
#include "client/media/video/VideoEncoder.h"
#include "client/media/video/VideoPreset.h"
#include "platform/camera/CaptureSource.h"

namespace media {

inline constexpr int kReadyCheckCommand = 1065;
inline constexpr int kStartCameraCommand = 1069;
inline constexpr int kStopCameraCommand = 1070;

class VideoCapture {
public:
    // Makes the camera at each start of the camera path (none: no camera; `why` says why).
    using SourceFactory = std::function<std::unique_ptr<camera::CaptureSource>(std::string& why)>;
    using Clock = std::function<uint64_t()>;

    VideoCapture(CallBackVideo& sink, SourceFactory sources, VideoAlerts* alerts = nullptr, Clock clock = {});
    ~VideoCapture();
    VideoCapture(const VideoCapture&) = delete;
    VideoCapture& operator=(const VideoCapture&) = delete;

    // Starts the capture thread, waits until it takes commands, applies the start preset.
    void start();
    // Numbers without a preset change nothing. Rate and quantiser act from the next frame,
    // the size from the next start of the camera path.
    void applyPreset(int number);
    void postStartCamera();
    void postStop();
    // Stop, quit, and wait for the thread.
    void leave();

    bool cameraRunning() const { return running_; }
    int desiredWidth() const { return desiredW_; }
    int desiredHeight() const { return desiredH_; }
    float frameRate() const { return rate_; }
    int quantiser() const { return encoder_.quantiser(); }
    uint16_t nextSequence() const { return nextSequence_; }
    void setNextSequence(uint16_t s) { nextSequence_ = s; }  // testing the wrap

private:
    void run();
    void startCamera();
    void stopCamera();
    void codeFrame(Command& frame);

    CallBackVideo& sink_;
    SourceFactory sources_;
    VideoAlerts* alerts_;
    Clock clock_;
    CommandQueue queue_;
    std::thread thread_;
    GrabberCbXC grabber_;
    VideoEncoder encoder_;
    std::unique_ptr<camera::CaptureSource> source_;
    std::atomic<bool> running_{false};
    std::atomic<float> rate_{15};
    std::atomic<int> desiredW_{160};
    std::atomic<int> desiredH_{120};
    std::atomic<uint16_t> nextSequence_{0};
};

}  // namespace media
