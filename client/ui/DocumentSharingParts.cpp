#include "client/ui/DocumentSharingParts.h"

#include <atomic>

#include <QPointer>

#include "client/sharing/window/WindowShareHost.h"
#include "client/ui/CMainFrame.h"

namespace ui {

// The host is made before the controller it sends through.
class DocumentSharingParts::Forwarder : public session::DataSender {
public:
    std::atomic<session::DataSender*> target{nullptr};
    bool sendAudioData(uint16_t, std::span<const uint8_t>) override { return false; }
    bool sendVideoData(uint16_t, std::span<const uint8_t>) override { return false; }
    bool sendTypedData(uint8_t type, uint16_t p, std::span<const uint8_t> d) override {
        auto* t = target.load();
        return t && t->sendTypedData(type, p, d);
    }
};

DocumentSharingParts::DocumentSharingParts()
    : forwarder_(std::make_unique<Forwarder>()), host_(std::make_unique<windowshare::WindowShareHost>(*forwarder_)) {}

DocumentSharingParts::~DocumentSharingParts() { host_.reset(); }

void DocumentSharingParts::addTo(session::ControllerParts& parts) { parts.windowHost = host_.get(); }

void DocumentSharingParts::setSender(session::DataSender* sender) { forwarder_->target = sender; }

void DocumentSharingParts::attach(CMainFrame* frame) {
    QPointer<CShareSpaceView> page = frame->documentView();
    host_->setWindowProvider([page]() -> unsigned long {
        if (!page) return 0;
        // The page gets an X window of its own, so its screen area can be found and grabbed.
        page->setAttribute(Qt::WA_NativeWindow);
        return static_cast<unsigned long>(page->winId());
    });
}

}  // namespace ui
