// vncClient: one client of the desktop-sharing server (here only the relay client): its
// pending update and requested region, its encoder manager with its own copy of the screen
// image, its message parser, and its update thread, which encodes and emits updates through
// the server's output sink. Owned by vncServer. The tracker, the requested region and the
// flags are guarded by the capture's update lock; the message handlers run on the sharing
// host thread; the update thread is the client's own.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/sharing/EncoderManager.h"
#include "client/sharing/desktop/ClientMessages.h"
#include "client/sharing/rfb/SimpleUpdateTracker.h"

namespace capture {
class DesktopCapture;
}

class vncServer;

class vncClient : public rfbmsg::ClientMessageHandler {
public:
    vncClient(vncServer& server, int number, std::string name, bool keyboard, bool pointer);
    ~vncClient() override;  // ends the update thread
    vncClient(const vncClient&) = delete;
    vncClient& operator=(const vncClient&) = delete;

    // Host thread: emits the init message, enables updates, marks the whole screen changed
    // and starts the update thread. False when the capture gives no screen.
    bool init(capture::DesktopCapture& capture, std::u16string_view desktopName);

    // Host thread: hands a block of client messages to the parser.
    void clientData(std::span<const std::uint8_t> block) { rfbmsg::parseClientMessages(block, *this); }

    // Under the update lock (capture thread or host thread).
    rfb::SimpleUpdateTracker& tracker() { return tracker_; }
    bool wantsUpdate() const;
    void wake() { updateReady_.notify_all(); }
    void cursorMoved() { cursorMoved_ = true; }
    void paletteChanged() { paletteChanged_ = true; }
    void clipboardTextChanged(const std::u16string& text) { clipboard_ = text; wake(); }
    void localFormatChanged();

    int number() const { return number_; }
    const std::string& name() const { return name_; }
    bool keyboardEnabled() const { return keyboard_; }
    bool pointerEnabled() const { return pointer_; }
    void disableUpdates();
    void enableUpdates();

    // rfbmsg::ClientMessageHandler (host thread)
    void setPixelFormat(const rfb::PixelFormat& format) override;
    void setEncodings(std::span<const std::int32_t> encodings) override;
    void updateRequest(bool incremental, const rfb::Rect& rect) override;
    void keyEvent(bool down, std::uint32_t keysym) override;
    void pointerEvent(std::uint8_t mask, int x, int y) override;
    void cutText(std::u16string text) override;

private:
    void updateThreadMain();

    vncServer& server_;
    capture::DesktopCapture* capture_ = nullptr;
    const int number_;
    const std::string name_;
    const bool keyboard_, pointer_;

    // Guarded by the capture's update lock.
    rfb::SimpleUpdateTracker tracker_;
    rfb::Region requested_;
    rfb::Rect screen_;
    rfb::Rect lastCursorSent_;
    bool cursorMoved_ = false;
    bool paletteChanged_ = false;
    bool formatChanged_ = false;
    int updatesDisabled_ = 1;
    std::u16string clipboard_;
    bool quit_ = false;
    std::condition_variable_any updateReady_;

    // Encoder state: changed on the host thread only while updates are disabled and the
    // update thread is not encoding (encodeMutex_).
    std::mutex encodeMutex_;
    EncoderManager encoder_;
    std::vector<std::uint8_t> output_;
    std::thread updateThread_;
};
