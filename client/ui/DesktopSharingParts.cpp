#include "client/ui/DesktopSharingParts.h"

#include <atomic>

#include "client/sharing/desktop/AppShareViewer.h"
#include "client/sharing/desktop/DesktopShareHost.h"
#include "client/ui/CMainFrame.h"
#include "client/ui/CShareViewerWnd.h"

namespace ui {

// The host is made before the controller it sends through.
class DesktopSharingParts::Forwarder : public session::DataSender {
public:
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

DesktopSharingParts::DesktopSharingParts()
    : forwarder_(std::make_unique<Forwarder>()), window_(new CShareViewerWnd), unattached_(window_) {
    viewer_ = std::make_unique<AppShareViewer>(window_->image(), &window_->events());
    viewer_->setFitListener([w = window_](bool fit) {
        QMetaObject::invokeMethod(w, [w, fit] { w->setFitToWindow(fit); }, Qt::QueuedConnection);
    });
    host_ = std::make_unique<DesktopShareHost>(*forwarder_);
}

DesktopSharingParts::~DesktopSharingParts() {
    // The viewer thread draws into the window: it ends first.
    viewer_->stop();
    host_.reset();
}

session::ControllerParts DesktopSharingParts::parts() {
    session::ControllerParts p;
    p.desktopHost = host_.get();
    p.viewer = viewer_.get();
    return p;
}

void DesktopSharingParts::setSender(session::DataSender* sender) { forwarder_->target = sender; }

void DesktopSharingParts::attach(CMainFrame* frame) {
    frame->sharedScreenPanel()->setContent(unattached_.release());
}

}  // namespace ui
