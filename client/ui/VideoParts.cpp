/*
 * Builds the video manager with a camera factory and an alert sink, hands it the controller's
 * sender, user store and listener, and puts a VideoPanelWidget for the manager's panel into the
 * frame. The Alerts object forwards each video alert to the application thread as a non-modal
 * warning box, so the reporting thread never waits. Teardown stops the manager first and schedules
 * the widget's deletion if the frame has not already deleted it.
 */
#include "client/ui/VideoParts.h"

#include <QCoreApplication>
#include <QMessageBox>

#include "client/session/Trace.h"
#include "client/ui/CMainFrame.h"
#include "client/ui/VideoPanelWidget.h"
#include "platform/camera/CameraSelection.h"

namespace ui {

// The video threads' boxes, shown on the user-interface thread without waiting.
class VideoParts::Alerts : public media::VideoAlerts {
public:
    // Called on a video thread. The text and caption are copied into QStrings before the call
    // returns, and a warning box is then shown on the application object's thread. show() with
    // WA_DeleteOnClose makes the box non-modal and self-deleting, so no thread waits for the user.
    void alert(std::u16string_view text, std::u16string_view caption) override {
        session::trace("VideoParts::alert " + QString::fromStdU16String(std::u16string(text)).toStdString());
        QMetaObject::invokeMethod(qApp, [t = QString::fromStdU16String(std::u16string(text)),
                                         c = QString::fromStdU16String(std::u16string(caption))] {
            auto* box = new QMessageBox(QMessageBox::Warning, c, t, QMessageBox::Ok);
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->show();
        }, Qt::QueuedConnection);
    }
};

// alerts_ is declared before manager_, so it is made first and destroyed last, and the manager can
// use its pointer for its whole life. The camera factory fills `why` when it cannot make a source.
VideoParts::VideoParts() : alerts_(std::make_unique<Alerts>()) {
    manager_ = std::make_unique<media::VideoConfManager>(
        [](std::string& why) { return camera::makeCaptureSourceFromEnvironment(why); }, alerts_.get());
}

// The manager is stopped before any member is destroyed. The widget's deletion is scheduled only
// if it still exists, since the QPointer turns null once the frame has deleted it.
VideoParts::~VideoParts() {
    manager_->stop();
    if (widget_) widget_->deleteLater();
}

session::VideoConfManager* VideoParts::manager() { return manager_.get(); }

void VideoParts::setController(session::DataSender* sender, session::UserStore* users,
                               session::VideoWindowListener* listener) {
    manager_->attach(sender, users, listener);
}

void VideoParts::attach(CMainFrame* frame) {
    // Made without a parent, over the manager's panel; setContent then hands it to the frame.
    widget_ = new VideoPanelWidget(manager_->panel());
    frame->videoPanel()->setContent(widget_);
}

}  // namespace ui
