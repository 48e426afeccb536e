/*
 * Wires the desktop-sharing host, the viewer and the presenter's sharing bar so that the
 * controller can be handed them before it exists to send through. Forwarder stands in as the
 * host's sender and passes each send to whatever setSender installed. PresenterHost wraps the real
 * host so that start and stop also queue a bar update onto the bar's thread. parts() gives the
 * controller the wrapper and the viewer, and attach moves the viewer window into the frame.
 */
#include "client/ui/DesktopSharingParts.h"

#include <atomic>

#include "client/sharing/desktop/AppShareViewer.h"
#include "client/sharing/desktop/DesktopShareHost.h"
#include "client/ui/CMainFrame.h"
#include "client/ui/CShareViewerWnd.h"
#include "client/ui/CSharingBar.h"
#include "client/ui/WMSettings.h"

namespace ui {

// The host is made before the controller it sends through.
class DesktopSharingParts::Forwarder : public session::DataSender {
public:
    // Atomic so setSender can swap it while sends read it; until a sender is set, and after null
    // is set, every send returns false.
    std::atomic<session::DataSender*> target{nullptr};
    bool sendAudioData(uint16_t p, std::span<const uint8_t> d) override {
        auto* t = target.load();
        return t && t->sendAudioData(p, d);
    }
    bool sendVideoData(uint16_t p, std::span<const uint8_t> d) override {
        auto* t = target.load();
        return t && t->sendVideoData(p, d);
    }
    bool sendTypedData(uint8_t type, uint16_t p, std::span<const uint8_t> d) override {
        auto* t = target.load();
        return t && t->sendTypedData(type, p, d);
    }
};

// The host as the controller drives it, with the presenter's bar and window handling added.
class DesktopSharingParts::PresenterHost : public session::DesktopSharingHost {
public:
    explicit PresenterHost(DesktopSharingParts& parts) : parts_(parts) {}
    // The host starts first; the bar update is queued with the bar as context, so shareStarted
    // runs later on the bar's thread whichever thread called start.
    void start() override {
        parts_.host_->start();
        QMetaObject::invokeMethod(parts_.bar_.get(), [p = &parts_] { p->shareStarted(); }, Qt::QueuedConnection);
    }
    void stop() override {
        parts_.host_->stop();
        QMetaObject::invokeMethod(parts_.bar_.get(), [p = &parts_] { p->shareEnded(); }, Qt::QueuedConnection);
    }
    void sendInitialScreenAgain() override { parts_.host_->sendInitialScreenAgain(); }
    void inputReceived(uint16_t sender, std::span<const uint8_t> data) override {
        parts_.host_->inputReceived(sender, data);
    }
    void setSendingRate(int bytesPerMs) override { parts_.host_->setSendingRate(bytesPerMs); }
    void setPixelDepth(int bits) override { parts_.host_->setPixelDepth(bits); }

private:
    DesktopSharingParts& parts_;
};

// forwarder_ is made first because host_ keeps a reference to it; window_ stays owned by
// unattached_ until attach hands it to the frame.
DesktopSharingParts::DesktopSharingParts()
    : forwarder_(std::make_unique<Forwarder>()), window_(new CShareViewerWnd), unattached_(window_) {
    viewer_ = std::make_unique<AppShareViewer>(window_->image(), &window_->events());
    // The viewer's fit changes are queued to the window's thread, so setFitToWindow runs there and
    // not on the caller's thread.
    viewer_->setFitListener([w = window_](bool fit) {
        QMetaObject::invokeMethod(w, [w, fit] { w->setFitToWindow(fit); }, Qt::QueuedConnection);
    });
    host_ = std::make_unique<DesktopShareHost>(*forwarder_);
    bar_ = std::make_unique<CSharingBar>();
    presenter_ = std::make_unique<PresenterHost>(*this);
}

DesktopSharingParts::~DesktopSharingParts() {
    // The viewer thread draws into the window: it ends first.
    viewer_->stop();
    // The explicit resets fix the order host, wrapper, bar; viewer_ and then forwarder_ follow as
    // members, so the forwarder outlives the host that sends through it.
    host_.reset();
    presenter_.reset();
    bar_.reset();
}

session::ControllerParts DesktopSharingParts::parts() {
    session::ControllerParts p;
    p.desktopHost = presenter_.get();
    p.viewer = viewer_.get();
    return p;
}

void DesktopSharingParts::setSender(session::DataSender* sender) { forwarder_->target = sender; }

void DesktopSharingParts::attach(CMainFrame* frame) {
    frame_ = frame;
    // release() empties unattached_, so a second call would hand the panel null content.
    frame->sharedScreenPanel()->setContent(unattached_.release());
    // The tab names what the presenter's init message says is shared.
    QObject::connect(window_, &CShareViewerWnd::sharedSurfaceNamed, frame, &CMainFrame::setSharedPageKind);
}

void DesktopSharingParts::setStopAction(std::function<void()> stop) { bar_->setStopAction(std::move(stop)); }

void DesktopSharingParts::shareStarted() {
    bool minimise = true;
    // Minimising stays on when no settings can be opened or the key is missing (default 1); only 0
    // turns it off, while 2 also minimises.
    if (auto settings = openSettings()) minimise = settings->value("WMConfig/dsMinimize", 1).toInt() != 0;
    // frame_ is still null here if attach was never called.
    bar_->shareStarted(frame_, minimise);
}

void DesktopSharingParts::shareEnded() { bar_->shareEnded(); }

}  // namespace ui
