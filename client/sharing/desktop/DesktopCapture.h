// DesktopCapture: the presenter's screen image on X11 and the change detection that feeds
// the desktop-sharing server: the screen through MIT-SHM, the previous frame, the cursor
// drawn in, polling, copy detection of the moving active window, 32x32 block comparison and
// clipboard text. Owned by vncServer (made with the first client, destroyed after the last);
// its capture thread (vncDesktopThread) owns the X connection and the buffers. Other threads
// may call only updateLock(), the image accessors under that lock, requestPoll(),
// requestFullRefresh(), setClipboardText() and the queries marked "any thread".
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/sharing/ImageView.h"
#include "client/sharing/rfb/ClippedUpdateTracker.h"
#include "client/sharing/rfb/PixelFormat.h"
#include "client/sharing/rfb/SimpleUpdateTracker.h"

namespace capture {

class vncDesktopThread;

// What the capture needs of its server: options, "does a client want an update", the
// server's tracker, and the notifications. Called on the capture thread.
class CaptureOwner {
public:
    struct Options {
        bool pollFullScreen = true;
        bool pollForeground = true;
        bool pollUnderCursor = true;
        bool pollConsoleOnly = true;
        bool pollOnlyOnRemoteInput = false;
        bool localInputsDisabled = false;
    };
    virtual ~CaptureOwner() = default;
    virtual Options captureOptions() = 0;
    virtual void setPollFullScreen(bool on) = 0;  // the hooks could not be set
    virtual bool anyClientWantsUpdate() = 0;
    virtual bool remoteInputReceived() = 0;  // read and clear
    // Under the update lock: the changes of one cycle.
    virtual rfb::UpdateTracker& serverTracker() = 0;
    virtual void localFormatChanged() {}
    virtual void paletteChanged() {}
    virtual void cursorMoved() {}
    virtual void clipboardTextChanged(const std::u16string&) {}
};

class DesktopCapture {
public:
    explicit DesktopCapture(CaptureOwner& owner);
    ~DesktopCapture();  // stops the thread
    DesktopCapture(const DesktopCapture&) = delete;
    DesktopCapture& operator=(const DesktopCapture&) = delete;

    // Starts the capture thread and waits for its start-up result.
    bool start();
    void stop();
    bool running() const { return running_.load(); }

    // Any thread. The lock that serialises grab-compare-report with readers of the image.
    std::mutex& updateLock() { return updateLock_; }
    // Under the update lock: the screen image (main buffer) in the local format.
    rfb::ImageView image() const;
    rfb::Rect screenRect() const { return {0, 0, width_, height_}; }
    rfb::PixelFormat localFormat() const { return format_; }
    // Under the update lock: the cursor rectangle last drawn.
    rfb::Rect cursorRect() const { return cursorRect_; }

    // Any thread: ask for a poll cycle soon (after remote pointer input); repeated requests
    // before the next cycle are one.
    void requestPoll();
    bool pollRequested() const { return pollRequested_.load(); }
    // Any thread: grab and compare this area in the next cycle.
    void requestFullRefresh(const rfb::Rect& r);
    // Any thread: put text from a remote controller on the clipboard.
    void setClipboardText(std::u16string text);
    // Any thread: the capture thread's id (for its message queue), 0 before start.
    unsigned long threadId() const { return threadId_.load(); }

    // Counters for tests and figures; any thread. Busy cycles are those run while a client
    // wanted an update (polling, grab, compare and hand-over); their time is in nanoseconds.
    std::uint64_t pollCycles() const { return cycles_.load(); }
    std::uint64_t busyCycles() const { return busyCycles_.load(); }
    std::uint64_t lastBusyCycleNanos() const { return lastBusyNanos_.load(); }
    // Scrolled areas found and sent as copies.
    std::uint64_t scrollsFound() const { return scrolls_.load(); }

    // The messages the hook library reports with.
    static unsigned drawRectMessage();
    static unsigned copyRectMessage();
    static unsigned mouseMessage();

private:
    friend class vncDesktopThread;
    void threadMain();

    CaptureOwner& owner_;
    std::thread thread_;
    std::mutex startMutex_;
    std::condition_variable startDone_;
    int startResult_ = -1;  // -1 pending, 0 failed, 1 started

    std::mutex updateLock_;
    std::vector<std::uint8_t> main_, back_;
    int width_ = 0, height_ = 0, bytesPerRow_ = 0;
    rfb::PixelFormat format_;
    rfb::Rect cursorRect_;

    std::atomic<bool> running_{false};
    std::atomic<bool> pollRequested_{false};
    std::atomic<unsigned long> threadId_{0};
    std::atomic<std::uint64_t> cycles_{0};
    std::atomic<std::uint64_t> busyCycles_{0};
    std::atomic<std::uint64_t> lastBusyNanos_{0};
    std::atomic<std::uint64_t> scrolls_{0};

    std::mutex clipboardMutex_;
    std::u16string clipboardOut_;  // text to offer, from a remote controller
};

}  // namespace capture
