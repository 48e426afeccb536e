// The sound layer: looping playback buffers with play and write cursors, and a capture ring
// with notification positions, for speech at 8000 Hz, mono, signed 16-bit little-endian.
// Two backends implement it: PulseAudio (PulseSound.h) and a clock-driven virtual device
// that reads and writes WAV files (VirtualSound.h); openSoundSystem picks one.
//
// Threads: every operation may be called from any thread; each backend guards its own state.
// A buffer must be released before the device or system that made it.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace sound {

inline constexpr uint32_t kSampleRate = 8000;
inline constexpr uint32_t kBytesPerSecond = kSampleRate * 2;

enum class SoundResult {
    Ok,
    BufferLost,    // the buffer's memory was taken away; restore it, then refill it
    NoDriver,      // no sound server or device
    Failed,        // any other failure of the backend
    InvalidParam,  // offsets or sizes out of range
    BadFormat,     // a format other than 8000 Hz mono 16-bit
};

// A readable symbolic name for message boxes and trace lines.
std::string_view resultName(SoundResult result);

// The one or two parts of a locked range; the second is empty unless the range wraps.
struct SoundRegions {
    std::span<uint8_t> first;
    std::span<uint8_t> second;
};

// An auto-reset event: signal wakes one wait (or the next one); Wait returns false on time-out.
class NotifyEvent {
public:
    virtual ~NotifyEvent() = default;
    virtual void signal() = 0;
    virtual bool wait(uint32_t timeoutMs) = 0;
};
std::shared_ptr<NotifyEvent> makeNotifyEvent();

// A looping playback ring of a fixed size; every playing ring is mixed into the output.
class PlaybackBuffer {
public:
    virtual ~PlaybackBuffer() = default;
    virtual uint32_t size() const = 0;
    // Byte offsets in [0, size): what is being heard, and where writing is safe from.
    virtual SoundResult currentPosition(uint32_t& play, uint32_t& write) = 0;
    virtual SoundResult lock(uint32_t offset, uint32_t bytes, SoundRegions& regions) = 0;
    virtual SoundResult unlock(const SoundRegions& regions) = 0;
    virtual SoundResult status(bool& lost) = 0;
    // Keeps answering BufferLost until the device is back.
    virtual SoundResult restore() = 0;
    virtual SoundResult setCurrentPosition(uint32_t play) = 0;
    virtual SoundResult play() = 0;  // looping
    virtual SoundResult stop() = 0;
};

// The device's own output: it runs at the speech format once set and played.
class PrimaryBuffer {
public:
    virtual ~PrimaryBuffer() = default;
    virtual SoundResult setFormat() = 0;
    virtual SoundResult play() = 0;
};

class PlaybackDevice {
public:
    virtual ~PlaybackDevice() = default;
    virtual SoundResult setCooperativeLevel() = 0;
    virtual SoundResult createPrimaryBuffer(std::unique_ptr<PrimaryBuffer>& out) = 0;
    virtual SoundResult createBuffer(uint32_t bytes, std::unique_ptr<PlaybackBuffer>& out) = 0;
};

// Notification positions of a capture ring: the event is signalled whenever the capture
// position passes one of them.
class CaptureNotify {
public:
    virtual ~CaptureNotify() = default;
    virtual SoundResult setNotificationPositions(std::span<const uint32_t> positions,
                                                 std::shared_ptr<NotifyEvent> event) = 0;
};

// The capture ring: data before the read position are complete and safe to read.
class CaptureBuffer {
public:
    virtual ~CaptureBuffer() = default;
    virtual uint32_t size() const = 0;
    virtual SoundResult currentPosition(uint32_t& capture, uint32_t& read) = 0;
    virtual SoundResult lock(uint32_t offset, uint32_t bytes, SoundRegions& regions) = 0;
    virtual SoundResult unlock(const SoundRegions& regions) = 0;
    virtual SoundResult start() = 0;  // looping
    virtual SoundResult stop() = 0;
    // None when the ring cannot notify.
    virtual CaptureNotify* notify() = 0;
};

class SoundSystem {
public:
    virtual ~SoundSystem() = default;
    virtual std::string_view name() const = 0;
    // The default output device.
    virtual SoundResult createDevice(std::unique_ptr<PlaybackDevice>& out) = 0;
    // Default capture and render devices together; only the capture ring is handed out.
    virtual SoundResult createFullDuplex(uint32_t captureBytes, uint32_t renderBytes,
                                         std::unique_ptr<CaptureBuffer>& out) = 0;
};

}  // namespace sound
