/*
 * Parses --send-video and --video-preset, and drives the client's VideoCapture for the bot.
 * BotVideoSender owns the capture, which calls deliver for each packet. deliver passes the packet
 * to the session as video and counts whether it was accepted or refused. The counters are atomic
 * so the main thread can read them while the capture thread writes.
 */
#include "tools/marivolte-bot/VideoSending.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "client/media/video/VideoCapture.h"
#include "client/media/video/VideoPreset.h"
#include "platform/camera/CameraSelection.h"

const char* const kVideoOptionsUsage =
    "  --send-video             once joined, send video from the camera MARIVOLTE_CAMERA names\n"
    "                           (pattern, file:CLIP.y4m, or v4l2 / unset: the first video device)\n"
    "  --video-preset N         quality preset of --send-video (default 11): 0-4, 10, 11, 20, 30,\n"
    "                           40 or 50\n";

// Returns 1 or 0 as the header says. For --video-preset, i is advanced past the value even when
// the value is then rejected.
int parseVideoOption(int argc, char** argv, int& i, VideoSendOptions& options) {
    const std::string_view a = argv[i];
    if (a == "--send-video") {
        options.send = true;
        return 1;
    }
    if (a != "--video-preset") return 0;
    if (i + 1 >= argc) {
        std::fprintf(stderr, "marivolte-bot: --video-preset wants a number\n");
        return -1;
    }
    char* end = nullptr;
    const long n = std::strtol(argv[++i], &end, 10);
    // The value must be a whole decimal with nothing after it, within 0..50, and one that
    // media::videoPreset accepts. So "12" or "11x" are rejected with -1.
    if (end == argv[i] || *end || n < 0 || n > 50 || !media::videoPreset(static_cast<int>(n))) {
        std::fprintf(stderr, "marivolte-bot: --video-preset %s names no preset\n", argv[i]);
        return -1;
    }
    options.preset = static_cast<int>(n);
    return 1;
}

BotVideoSender::BotVideoSender(session::DataSender& sender, int preset) : sender_(sender), preset_(preset) {}

BotVideoSender::~BotVideoSender() { stop(); }

// A second start while a capture exists does nothing. The capture starts on its start preset, then
// switches to preset_, then the camera is started.
void BotVideoSender::start() {
    if (capture_) return;
    capture_ = std::make_unique<media::VideoCapture>(
        *this, [](std::string& why) { return camera::makeCaptureSourceFromEnvironment(why); });
    capture_->start();              // the start preset
    capture_->applyPreset(preset_); // then the chosen one, as after the options dialog
    capture_->postStartCamera();
}

// leave runs before the capture is destroyed. A later call, including the one from the destructor,
// finds no capture and does nothing.
void BotVideoSender::stop() {
    if (capture_) capture_->leave();
    capture_.reset();
}

// This runs on the capture thread. Every packet goes out with 0 as its first argument, and each
// one adds to exactly one of the two counters.
void BotVideoSender::deliver(std::span<const uint8_t> packet) {
    if (sender_.sendVideoData(0, packet)) ++sent_;
    else ++refused_;
}
