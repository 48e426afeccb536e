/*
 * Connects the controller's calls to the capture and display halves: packets this client codes go
 * to the sender and to tile 0, received packets to their sender's tile.
 */
#include "client/media/video/VideoConfManager.h"

namespace media {

VideoConfManager::VideoConfManager(VideoCapture::SourceFactory sources, VideoAlerts* alerts)
    : panel_(std::make_unique<VideoPanel>(&relay_, &relay_, alerts)), capture_(*this, std::move(sources), alerts) {}

VideoConfManager::~VideoConfManager() { stop(); }

void VideoConfManager::attach(session::DataSender* sender, session::UserStore* users,
                              session::VideoWindowListener* listener) {
    sender_ = sender;
    relay_.users = users;
    relay_.listener = listener;
}

void VideoConfManager::start() {
    panel_->start();
    capture_.start();
}

void VideoConfManager::stop() {
    capture_.leave();  // no more own packets for the panel
    panel_->stop();
}

void VideoConfManager::startCamera() { capture_.postStartCamera(); }

void VideoConfManager::stopCamera() {
    capture_.postStop();
    // The own tile goes at once, while the camera stop is only posted.
    panel_->removeStream(0);
}

void VideoConfManager::videoReceived(uint16_t sender, std::span<const uint8_t> data) { panel_->addPacket(sender, data); }

void VideoConfManager::setQuality(int level) { capture_.applyPreset(level); }

void VideoConfManager::deliver(std::span<const uint8_t> packet) {
    // Before attach no sender is set and the packet is only shown locally.
    if (sender_) sender_->sendVideoData(0, packet);
    panel_->addPacket(0, packet);
}

}  // namespace media
