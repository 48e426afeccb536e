// VideoConfManager: the client's video manager as the conference controller drives it. It
// owns the capture half (VideoCapture) and the display half (VideoPanel); every packet the
// capture thread finishes is sent to all other members through the DataSender and shown in
// the own tile (participant 0).
//
// Threads: the session operations from the controller's threads as ControllerParts says;
// deliver on the capture thread; attach before start.
#pragma once

#include "client/media/video/CallBackVideo.h"
#include "client/media/video/VideoCapture.h"
#include "client/media/video/VideoPanel.h"
#include "client/session/ControllerParts.h"
#include "client/session/DataSender.h"

namespace media {

class VideoConfManager : public session::VideoConfManager, public CallBackVideo {
public:
    explicit VideoConfManager(VideoCapture::SourceFactory sources, VideoAlerts* alerts = nullptr);
    ~VideoConfManager() override;

    // The controller: where packets go, whose names label the tiles, who hears of tiles.
    void attach(session::DataSender* sender, session::UserStore* users, session::VideoWindowListener* listener);
    VideoPanel& panel() { return *panel_; }
    VideoCapture& capture() { return capture_; }

    // session::VideoConfManager
    void start() override;
    void stop() override;
    void startCamera() override;
    void stopCamera() override;
    void videoReceived(uint16_t sender, std::span<const uint8_t> data) override;
    void setQuality(int level) override;

    // CallBackVideo
    void deliver(std::span<const uint8_t> packet) override;

private:
    // Forwards to whatever the controller attached, so the panel can be made first.
    class Relay : public session::UserStore, public session::VideoWindowListener {
    public:
        session::UserStore* users = nullptr;
        session::VideoWindowListener* listener = nullptr;
        std::u16string userName(uint16_t p) override { return users ? users->userName(p) : std::u16string(); }
        void videoWindowAdded(uint16_t p) override {
            if (listener) listener->videoWindowAdded(p);
        }
        void videoWindowRemoved(uint16_t p) override {
            if (listener) listener->videoWindowRemoved(p);
        }
    };

    Relay relay_;
    session::DataSender* sender_ = nullptr;
    std::unique_ptr<VideoPanel> panel_;
    VideoCapture capture_;
};

}  // namespace media
