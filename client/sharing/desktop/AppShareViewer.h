// AppShareViewer: the viewing side of sharing in every participant that is not presenting.
// The controller hands it the payloads of sharing frames; it appends them to one byte stream
// that its viewer thread decodes (ClientConnection) into the image it was given. The first
// 0xC6 starts (or restarts) the stream; frames before it are ignored; reset() closes the
// stream, which whitens the image. Owned by the application; start/stop/reset on the
// controller's threads, dataReceived on the downlink thread; the image is drawn on the
// viewer thread and must lock itself against painting.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <thread>

#include "client/session/ControllerParts.h"
#include "client/sharing/ClientConnection.h"
#include "client/sharing/ViewerImage.h"
#include "client/sharing/rdr/JNIInStream.h"

class AppShareViewer : public session::SharingViewer {
public:
    // Bytes received but not yet decoded beyond this end the stream until the next 0xC6.
    static constexpr std::size_t kMaxPendingBytes = std::size_t(64) << 20;

    explicit AppShareViewer(ViewerImage& image, ViewerEvents* events = nullptr);
    ~AppShareViewer() override;

    void start() override;
    void stop() override;
    void reset() override;
    void dataReceived(std::uint8_t type, std::uint16_t sender, std::span<const std::uint8_t> data) override;
    // The scaling option; the decoding does not depend on it, the window does (told through
    // the callback, on the caller's thread).
    void setFitToWindow(bool fit) override {
        fit_ = fit;
        if (onFitChanged_) onFitChanged_(fit);
    }
    bool fitToWindow() const { return fit_; }
    void setFitListener(std::function<void(bool)> f) { onFitChanged_ = std::move(f); }

    bool streamStarted() const { return started_.load(); }
    std::uint16_t presenter() const { return presenter_.load(); }
    // Framebuffer size known to the decoder (viewer thread's view; for tests after a wait).
    const ClientConnection& connection() const { return connection_; }

private:
    rdr::JNIInStream stream_;
    ClientConnection connection_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> started_{false};
    std::atomic<bool> fit_{true};
    std::atomic<std::uint16_t> presenter_{0};
    std::function<void(bool)> onFitChanged_;
};
