// CSoundCapture: the microphone side: a capture ring of 16 blocks whose 16 notification
// positions wake one thread; that thread takes every whole block the device has completed,
// codes each 1280 bytes into an AudioPacket and delivers it to the sink.
//
// Threads: open/close and setSending on the controlling thread; the capture thread is its
// own (started by startThread, ended by stopThread, which waits for it).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "client/media/audio/AudioNotices.h"
#include "client/media/audio/AudioPacket.h"
#include "client/media/audio/CallBackAudio.h"
#include "platform/sound/SoundDevice.h"

namespace audio {

inline constexpr uint32_t kCaptureRingBytes = 16 * kBlockBytes;  // 20480
inline constexpr uint32_t kRenderBytes = 3840;

class CSoundCapture {
public:
    CSoundCapture(CallBackAudio& sink, AudioNotices* notices);
    ~CSoundCapture();

    // Creates the full-duplex device and sets the notification positions; false (after the
    // failure's message boxes) when capture is not available.
    bool open(sound::SoundSystem& system);
    bool isOpen() const { return buffer_ != nullptr; }
    void startThread();
    void stopThread();
    // Starts or stops the capture ring (looping).
    void setSending(bool on);
    void close();

private:
    void run();
    void message(std::string_view text, std::string_view caption, bool errorIcon);
    void codeBlocks();

    CallBackAudio& sink_;
    AudioNotices* notices_;
    std::unique_ptr<sound::CaptureBuffer> buffer_;
    std::shared_ptr<sound::NotifyEvent> event_;
    uint32_t readOffset_ = 0;
    std::vector<uint8_t> accumulated_;
    AudioPacket packet_{};
    GsmState encoder_;
    std::atomic<bool> running_{false};
    std::thread thread_;
};

}  // namespace audio
