// WindowShareHost: "Share Document" over the relay. One host thread grabs the screen area of
// the shared window every cycle, finds the changed 32x32 blocks, encodes them with the
// window family's ZRLE encoder (positions relative to the window's corner) into an update
// buffer of 4,000,000 bytes and sends the sharing stream in the same relay frames as the
// desktop host. A size change sends a new init (0xCC), a move a full update, a join the init
// (0xC6) and a full update; nothing is sent while the window is hidden or not in front, and
// an idle window costs one grab and compare every 500 ms.
//
// The controller's threads only set and clear flags (start, stopLoop, sendInitialScreenAgain,
// the options); targetDocumentWindow and setWindowProvider run on the user-interface thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "client/session/ControllerParts.h"
#include "client/session/DataSender.h"
#include "client/sharing/desktop/RelayFrames.h"
#include "client/sharing/window/WindowSource.h"

namespace windowshare {

class WindowShareHost : public session::WindowSharingHost {
public:
    static constexpr std::size_t kUpdateBufferSize = 4'000'000;
    static constexpr int kIdleMs = 500;

    using SourceFactory = std::function<std::unique_ptr<WindowSource>(unsigned long window)>;

    explicit WindowShareHost(session::DataSender& sender, relayframes::PaceClock& clock = relayframes::systemClock());
    ~WindowShareHost() override;

    // The window to share when "Share Document" is chosen (the document view's X window).
    void setWindowProvider(std::function<unsigned long()> provider) { provider_ = std::move(provider); }
    // Where the host gets its window and screen (X11 by default).
    void setSourceFactory(SourceFactory factory) { factory_ = std::move(factory); }

    void init() override {}
    void releaseCapture() override {}
    void targetDocumentWindow() override;
    bool running() const override { return running_.load(); }
    void start() override;
    void stopLoop() override;
    void sendInitialScreenAgain() override;
    // Stops the loop and waits for the host thread (before the sender goes away).
    void shutdown();
    void setSendingRate(int bytesPerMs) override { rate_ = bytesPerMs > 0 ? bytesPerMs : 1; }
    void setPixelDepth(int bits) override { depth_ = bits == 16 ? 16 : 8; }

    // Counters for tests and figures; any thread.
    std::uint64_t initsSent() const { return inits_.load(); }
    std::uint64_t updatesSent() const { return updates_.load(); }
    std::uint64_t cycles() const { return cycles_.load(); }

private:
    void threadMain(unsigned long window);
    void sleepIdle();
    void send(std::uint8_t firstType, std::span<const std::uint8_t> message);

    session::DataSender& sender_;
    relayframes::PaceClock& clock_;
    relayframes::TokenBucket bucket_;  // used by the host thread only
    std::function<unsigned long()> provider_;
    SourceFactory factory_;
    std::atomic<unsigned long> window_{0};

    std::mutex threadMutex_;  // start and shutdown of the thread
    std::mutex mutex_;        // the flags' changes and the idle sleep's wake-up
    std::condition_variable wake_;
    std::thread thread_;
    std::atomic<bool> sharing_{false}, running_{false}, resend_{false};
    std::atomic<int> rate_{32}, depth_{8};
    std::atomic<std::uint64_t> inits_{0}, updates_{0}, cycles_{0};
};

}  // namespace windowshare
