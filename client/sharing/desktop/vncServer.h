// vncServer: the desktop-sharing RFB server of the presenter. It holds up to 127 clients
// (numbers 1..127), the screen capture made with the first client and destroyed after the
// last, the server tracker that spreads the capture's changes to every client, the polling
// and input options, the input injector, and the output sink every client emits through.
// Owned by the sharing host thread, which makes all add/remove calls; the capture thread
// calls the CaptureOwner side; clients' update threads call emit(). Lock order: capture
// lock, client-list lock, the capture's update lock.
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "client/sharing/desktop/DesktopCapture.h"
#include "client/sharing/desktop/InputInjector.h"
#include "client/sharing/desktop/vncClient.h"

class vncServer : public capture::CaptureOwner {
public:
    static constexpr int kMaxClients = 128;
    using OutputSink = std::function<void(std::span<const std::uint8_t>)>;

    vncServer();
    ~vncServer() override;  // removes every client and the capture

    // Adds a client; returns its number, or -1 when all 127 numbers are taken or the capture
    // cannot start.
    int addClient(const std::string& name, bool keyboard = true, bool pointer = true);
    void removeClient(int number);
    void removeAll();
    // Host thread: a block of client messages for a client; dropped when it is gone.
    void clientData(int number, std::span<const std::uint8_t> block);
    std::vector<int> clientNumbers();
    bool hasClient(int number);

    void setOutputSink(OutputSink sink) { sink_ = std::move(sink); }
    void emit(std::span<const std::uint8_t> bytes) {
        if (sink_) sink_(bytes);
    }
    // The init message's name: "computer:display" (ShareName), which tells viewers that a
    // desktop, not a document window, is shared.
    void setDesktopName(std::u16string name) { desktopName_ = std::move(name); }
    const std::u16string& desktopName() const { return desktopName_; }

    void setOptions(const Options& o);
    // Any thread: a link fast enough that encoding time matters more than a few bytes; large
    // rects are then cut into bands and encoded in parallel.
    void setFastLink(bool on) { fastLink_ = on; }
    bool fastLink() const { return fastLink_; }
    void setRemoteInputsEnabled(bool on) { remoteInputs_ = on; }
    bool remoteInputsEnabled() const { return remoteInputs_; }
    capture::DesktopCapture* desktopCapture() { return capture_.get(); }
    capture::InputInjector& injector();
    void markRemoteInput() { remoteInput_ = true; }
    void setClipboardFromController(std::u16string text);

    // capture::CaptureOwner (capture thread)
    Options captureOptions() override;
    void setPollFullScreen(bool on) override;
    bool anyClientWantsUpdate() override;
    bool remoteInputReceived() override { return remoteInput_.exchange(false); }
    rfb::UpdateTracker& serverTracker() override { return tracker_; }
    void localFormatChanged() override;
    void paletteChanged() override;
    void cursorMoved() override;
    void clipboardTextChanged(const std::u16string& text) override;

    // The computer name in lower case, at most 15 characters, or "QVWP".
    static std::u16string computerName();

private:
    // Spreads the capture's reports to every client; called under the update lock.
    class ServerUpdateTracker : public rfb::UpdateTracker {
    public:
        void addChanged(const rfb::Region& region) override;
        void addCopied(const rfb::Region& dest, rfb::Point offset) override;
        std::vector<vncClient*> clients;  // guarded by the update lock
    };
    template <typename F> void forEachClient(F f);

    std::mutex captureLock_;
    std::mutex clientListLock_;
    std::array<std::unique_ptr<vncClient>, kMaxClients> slots_;
    std::vector<int> authorised_;
    std::unique_ptr<capture::DesktopCapture> capture_;
    ServerUpdateTracker tracker_;
    std::unique_ptr<capture::InputInjector> injector_;
    OutputSink sink_;
    std::u16string desktopName_;
    std::mutex optionsMutex_;
    Options options_;
    std::atomic<bool> remoteInputs_{true};
    std::atomic<bool> fastLink_{false};
    std::atomic<bool> remoteInput_{false};
};
