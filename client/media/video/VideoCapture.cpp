/*
 * Runs the capture thread's command loop. Start spins until the thread has opened its queue, the
 * camera commands set up or tear down source, grabber and encoder, and each frame command is
 * encoded, re-encoded coarser while too large, wrapped in a packet with the next sequence number
 * and handed to the sink.
 */
#include "client/media/video/VideoCapture.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "client/media/video/VideoPacketHeader.h"
#include "client/session/Clock.h"
#include "client/session/Trace.h"
#include "wire/TunnelFrame.h"

namespace media {

using session::trace;

namespace {
// The Xvid data that fit one frame: the relay's bound less the participant number and the
// longest header.
constexpr std::size_t kMaxVideoData = wire::kMaxBinaryPayload - 2 - kLongHeaderSize;
}  // namespace

// An empty clock falls back to the session tick; clock_ and queue_ are declared before grabber_,
// so both exist when the grabber is built from them.
VideoCapture::VideoCapture(CallBackVideo& sink, SourceFactory sources, VideoAlerts* alerts, Clock clock)
    : sink_(sink),
      sources_(std::move(sources)),
      alerts_(alerts),
      clock_(clock ? std::move(clock) : Clock([] { return session::tickMs(); })),
      grabber_(queue_, clock_) {
    // A failed allocation only raises the alert; construction goes on.
    if (!encoder_.buffersAllocated() && alerts_) alerts_->alert(kAllocationFailedText, kAlertCaption);
}

VideoCapture::~VideoCapture() { leave(); }

void VideoCapture::start() {
    // A second start while the thread exists does nothing.
    if (thread_.joinable()) return;
    thread_ = std::thread([this] { run(); });
    // The thread opens its queue when it runs; until then posts fail.
    while (!queue_.post(kReadyCheckCommand)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The preset is applied only once the thread takes commands.
    applyPreset(kStartPreset);
}

void VideoCapture::applyPreset(int number) {
    const auto preset = videoPreset(number);
    if (!preset) return;
    rate_ = preset->frameRate;
    grabber_.setRate(preset->frameRate);
    encoder_.setFrameRate(preset->frameRate);
    // Stored only; startCamera reads the size at the next start of the camera path.
    desiredW_ = preset->width();
    desiredH_ = preset->height();
    encoder_.setQuantiser(preset->quantiser);
}

void VideoCapture::postStartCamera() { queue_.post(kStartCameraCommand); }
void VideoCapture::postStop() { queue_.post(kStopCameraCommand); }

void VideoCapture::leave() {
    if (!thread_.joinable()) return;
    // The queue is first in, first out, so the camera stops before quit ends the loop.
    queue_.post(kStopCameraCommand);
    queue_.post(kQuitCommand);
    thread_.join();
}

void VideoCapture::run() {
    queue_.open();
    for (;;) {
        auto c = queue_.waitUntil(std::chrono::steady_clock::time_point::max());
        if (!c) continue;
        switch (c->number) {
        case kReadyCheckCommand: break;
        case kQuitCommand:
            stopCamera();
            // Close drops any commands still queued, and later posts fail.
            queue_.close();
            return;
        case kStartCameraCommand: startCamera(); break;
        case kStopCameraCommand: stopCamera(); break;
        case kFrameCommand: codeFrame(*c); break;
        default: break;
        }
    }
}

void VideoCapture::startCamera() {
    if (running_.exchange(true)) return;
    std::string why;
    source_ = sources_ ? sources_(why) : nullptr;
    if (!source_) {
        trace("VideoCapture::startCamera no camera: " + why);
        return;
    }
    if (!source_->open()) {
        trace("VideoCapture::startCamera no camera: " + source_->why());
        return;
    }
    trace("get video device: " + source_->description());
    trace("add video device 1");
    // One snapshot of the desired size serves configure, the grabber and the encoder, so a preset
    // change in between cannot mix sizes.
    const int w = desiredW_, h = desiredH_;
    if (!source_->configure(w, h, rate_)) {
        trace("VideoCapture::startCamera the camera refused every format: " + source_->why());
        return;
    }
    trace("configure end");
    const int actualW = source_->width(), actualH = source_->height();
    char line[96];
    std::snprintf(line, sizeof line, "VideoCapture::startCamera %dx%d from the camera, %dx%d sent", actualW, actualH, w, h);
    trace(line);
    // The grabber scales the camera's actual size to w × h, which may differ.
    grabber_.prepare(actualW, actualH, w, h);
    if (!grabber_.enabled()) {
        grabber_.setEnabled(true);
        // The encoder is made only when the grabber was disabled, that is on the first start since
        // a stop.
        if (!encoder_.create(w, h) && alerts_) alerts_->alert(kEncoderFailedText, kAlertCaption);
    }
    trace("before render");
    // The callback runs on the camera's streaming thread.
    if (!source_->start([this](const camera::Frame& f) { grabber_.onFrame(f); })) {
        trace("VideoCapture::startCamera the camera does not stream: " + source_->why());
        return;
    }
    trace("after render");
}

void VideoCapture::stopCamera() {
    if (!running_.exchange(false)) return;
    if (source_) {
        source_->stop();  // no frame callback runs after this
        const std::string why = source_->why();
        if (!why.empty()) trace("VideoCapture::stopCamera the camera had stopped: " + why);
    }
    source_.reset();
    grabber_.setEnabled(false);
    // Only after the stream has stopped, so no frame is encoded by a destroyed encoder.
    encoder_.destroy();
    trace("VideoCapture::stopCamera");
}

void VideoCapture::codeFrame(Command& frame) {
    // Unpacks the grabber's parameter, e.g. 160 << 16 | 120 gives w 160, h 120.
    const int w = static_cast<int>(frame.param >> 16), h = static_cast<int>(frame.param & 0xFFFF);
    if (!frame.block || !encoder_.created() || w != encoder_.width() || h != encoder_.height()) return;
    auto coded = encoder_.encode(*frame.block);
    // A frame the relay could not carry would be lost, and with it every picture up to the
    // next key frame: code it again as a key frame, coarser until it fits.
    for (int q = std::max(encoder_.quantiser(), 2); coded && coded->data.size() > kMaxVideoData && q < 31;) {
        q = std::min(31, q * 2);
        coded = encoder_.encode(*frame.block, q);
    }
    if (!coded) return;
    if (coded->data.size() > kMaxVideoData) {
        trace("VideoCapture::frame too large even at the coarsest quantiser; dropped");
        return;
    }
    // The number advances only for a packet that is delivered; the uint16 cast wraps 65535 to 0.
    const uint16_t sequence = nextSequence_;
    const auto packet = buildVideoPacket(coded->keyFrame, sequence, static_cast<uint32_t>(clock_()), w, h, coded->data);
    nextSequence_ = static_cast<uint16_t>(sequence + 1);
    if (session::traceEnabled()) {
        char line[96];
        std::snprintf(line, sizeof line, "VideoCapture::packet seq=%u key=%d bytes=%zu", sequence,
                      coded->keyFrame ? 1 : 0, packet.size());
        trace(line);
    }
    // The sink runs on this thread and may use the bytes only during the call.
    sink_.deliver(packet);
}

}  // namespace media
