#include "client/sharing/desktop/AppShareViewer.h"

#include "client/session/Trace.h"

AppShareViewer::AppShareViewer(ViewerImage& image, ViewerEvents* events) : connection_(image, events) {}

AppShareViewer::~AppShareViewer() { stop(); }

void AppShareViewer::start() {
    if (thread_.joinable()) return;
    stop_ = false;
    started_ = false;
    thread_ = std::thread([this] { connection_.run(stream_, stop_); });
}

void AppShareViewer::stop() {
    stop_ = true;
    stream_.close();  // wakes a reader waiting for bytes
    started_ = false;
    if (thread_.joinable()) thread_.join();
}

void AppShareViewer::reset() {
    stream_.close();
    started_ = false;
}

void AppShareViewer::dataReceived(std::uint8_t type, std::uint16_t sender, std::span<const std::uint8_t> data) {
    if (type != 0xC4 && type != 0xC6 && type != 0xCC && type != 0xD3) return;
    if (started_) {
        if (type == 0xC6) return;  // the full update that follows repaints the image
        if (stream_.pendingBytes() + data.size() > kMaxPendingBytes) {
            // The decoder cannot keep up; wait for the next init rather than grow without end.
            session::trace("AppShareViewer::dataReceived viewer behind; stream closed until the next init");
            reset();
            return;
        }
        stream_.put(data);
        return;
    }
    if (type != 0xC6) return;
    stream_.close();
    stream_.reopen();
    presenter_ = sender;
    started_ = true;
    stream_.put(data);
}
