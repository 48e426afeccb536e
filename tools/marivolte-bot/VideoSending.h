// The bot's video sending: the options --send-video and --video-preset N, and a sender that
// runs the client's own capture thread on the camera MARIVOLTE_CAMERA names (normally the
// virtual one) and hands every packet to the session, as the client's video manager does.
// Main thread; deliver on the capture thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "client/media/video/CallBackVideo.h"
#include "client/session/DataSender.h"

namespace media {
class VideoCapture;
}

struct VideoSendOptions {
    bool send = false;
    int preset = 11;
};

// For argv[i]: 1 when it was a video option (i moved past its value), 0 when it is not one,
// -1 when it is one but incomplete or wrong (a message went to standard error).
int parseVideoOption(int argc, char** argv, int& i, VideoSendOptions& options);
extern const char* const kVideoOptionsUsage;

class BotVideoSender : public media::CallBackVideo {
public:
    BotVideoSender(session::DataSender& sender, int preset);
    ~BotVideoSender() override;
    void start();
    void stop();
    uint64_t sent() const { return sent_; }
    uint64_t refused() const { return refused_; }
    void deliver(std::span<const uint8_t> packet) override;

private:
    session::DataSender& sender_;
    int preset_;
    std::unique_ptr<media::VideoCapture> capture_;
    std::atomic<uint64_t> sent_{0}, refused_{0};
};
