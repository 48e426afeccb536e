// The parts of the client that the conference controller starts, stops and feeds, as the
// operations it calls on them: the audio and video managers, the two sharing hosts and the
// viewer. The media, sharing and document subsystems implement these; the controller does
// not own them. Each operation is called on the thread named beside it and must not block
// for long: the parts run their own threads.
#pragma once

#include <cstdint>
#include <span>

namespace session {

class AudioConfManager {
public:
    virtual ~AudioConfManager() = default;
    virtual void start() = 0;         // session start: open the devices, start the thread
    virtual void stop() = 0;          // session stop: stop sending, end the thread, release devices
    virtual void startSending() = 0;  // user interface thread
    virtual void stopSending() = 0;
    // Downlink thread: one audio frame from `sender`; the data are valid during the call.
    virtual void audioReceived(uint16_t sender, std::span<const uint8_t> data) = 0;
};

class VideoConfManager {
public:
    virtual ~VideoConfManager() = default;
    virtual void start() = 0;  // activate the display, start capture, apply the quality preset
    virtual void stop() = 0;
    virtual void startCamera() = 0;       // user interface thread
    virtual void stopCamera() = 0;        // also removes the own picture from the display
    virtual void videoReceived(uint16_t sender, std::span<const uint8_t> data) = 0;  // downlink thread
    // Options (user interface thread): the quality level of the options dialog.
    virtual void setQuality(int /*level*/) {}
};

class DesktopSharingHost {
public:
    virtual ~DesktopSharingHost() = default;
    virtual void start() = 0;  // begin sharing the desktop (start the relay sender)
    virtual void stop() = 0;
    // A member joined: send the init message and a full screen again (kept while not running).
    virtual void sendInitialScreenAgain() = 0;
    virtual void inputReceived(uint16_t sender, std::span<const uint8_t> data) = 0;  // type 193
    // Options (user interface thread): sending pace in bytes per millisecond, pixel depth.
    virtual void setSendingRate(int /*bytesPerMs*/) {}
    virtual void setPixelDepth(int /*bits*/) {}
};

class WindowSharingHost {
public:
    virtual ~WindowSharingHost() = default;
    virtual void init() = 0;            // session start
    virtual void releaseCapture() = 0;  // session stop
    virtual void targetDocumentWindow() = 0;  // share the document view's window next
    virtual bool running() const = 0;
    virtual void start() = 0;     // mark running and start the host's thread
    virtual void stopLoop() = 0;  // clear running and any pending update
    virtual void sendInitialScreenAgain() = 0;
    // Options (user interface thread), as for the desktop-sharing host.
    virtual void setSendingRate(int /*bytesPerMs*/) {}
    virtual void setPixelDepth(int /*bits*/) {}
};

class SharingViewer {
public:
    virtual ~SharingViewer() = default;
    virtual void start() = 0;  // session start: stream not started, viewer thread running
    virtual void stop() = 0;   // session stop: end the viewer thread
    // Presenting ended: leave full screen, mark the stream not started.
    virtual void reset() = 0;
    // Downlink thread: a sharing chunk (196, 198, 204, 211) from `sender`.
    virtual void dataReceived(uint8_t type, uint16_t sender, std::span<const uint8_t> data) = 0;
    // Options (user interface thread): scale the picture to the window; lay out again when
    // the flag changed and the window exists.
    virtual void setFitToWindow(bool /*fit*/) {}
};

// The parts a controller drives; any may be absent (a headless client has no capture).
struct ControllerParts {
    AudioConfManager* audio = nullptr;
    VideoConfManager* video = nullptr;
    DesktopSharingHost* desktopHost = nullptr;
    WindowSharingHost* windowHost = nullptr;
    SharingViewer* viewer = nullptr;
};

}  // namespace session
