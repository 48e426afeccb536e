#include "client/ui/AppController.h"

#include <chrono>
#include <future>
#include <memory>

#include <QCoreApplication>
#include <QMessageBox>
#include <QThread>
#include <QTimer>

#include "client/session/ServerConnection.h"
#include "client/session/Trace.h"
#include "client/ui/CMainFrame.h"
#include "client/ui/CProxyAuthenticateDialog.h"
#include "client/ui/CWebMeetingView.h"

namespace ui {

namespace {

QString q(std::u16string_view s) { return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size())); }

// The session's failure texts in the user's language; others as they came.
QString failureText(std::u16string_view text) {
    using namespace session;
    if (text == kCouldNotReachServer) return AppController::tr("Could not reach the server.");
    if (text == kProxyAuthenticationFailed) return AppController::tr("Proxy authentication failed.");
    if (text == kConnectionLost) return AppController::tr("Connection lost.");
    if (text == kCouldNotReachProxy) return AppController::tr("Could not reach the proxy server.");
    return q(text);
}

// The relay's refusal reasons in the user's language; others as they came.
QString reasonText(std::u16string_view reason) {
    if (reason == wire::kReasonWrongPassword) return AppController::tr("Wrong Password.");
    if (reason == wire::kReasonNoConference) return AppController::tr("Conference doesn't exist.");
    return q(reason);
}

std::u16string_view after(std::u16string_view text, std::u16string_view prefix) {
    return text.starts_with(prefix) ? text.substr(prefix.size()) : text;
}

}  // namespace

AppController::AppController(session::ControllerParts parts, QObject* parent)
    : QObject(parent), session::EOController(static_cast<session::SessionUi*>(this), parts) {
    quit_ = [] { QTimer::singleShot(500, qApp, &QCoreApplication::quit); };
}

AppController::~AppController() {
    // The downlink thread calls into this object; it must be gone before our members are.
    stopSession();
    connection().stop();
    connection().join();
}

void AppController::attachWindows(CMainFrame* frame, CWebMeetingView* view) {
    frame_ = frame;
    view_ = view;
}

CMainFrame* AppController::mainFrame() const { return frame_.data(); }

void AppController::applyOptions(const session::MediaOptions& options) {
    applyMediaOptions(options);
    const auto& s = appliedMediaSettings();
    if (session::traceEnabled())
        session::trace("AppController::applyOptions rate=" + std::to_string(s.sharingRate) +
                       " depth=" + std::to_string(s.pixelDepth) + " fit=" + std::to_string(s.fitToWindow));
}

bool AppController::sendOwnChat(const std::u16string& text) {
    ownChat_ = true;
    const bool sent = sendChat(text);
    ownChat_ = false;
    return sent;
}

int AppController::videoWindowCount() const {
    std::lock_guard lock(videoMutex_);
    return static_cast<int>(videoWindows_.size());
}

void AppController::videoWindowAdded(uint16_t participant) {
    {
        std::lock_guard lock(videoMutex_);
        videoWindows_.insert(participant);
    }
    session::EOController::videoWindowAdded(participant);
}

void AppController::videoWindowRemoved(uint16_t participant) {
    {
        std::lock_guard lock(videoMutex_);
        videoWindows_.erase(participant);
    }
    session::EOController::videoWindowRemoved(participant);
}

void AppController::requestQuit() {
    if (quitRequested_) return;
    quitRequested_ = true;
    session::trace("AppController::requestQuit");
    if (quit_) quit_();
}

// ---- message boxes ----------------------------------------------------------------------

QString AppController::messageText(session::MessageKind kind, std::u16string_view text) {
    using session::MessageKind;
    switch (kind) {
    case MessageKind::ConnectionFailed:
        return tr("Connection Failed: ") + failureText(after(text, session::kConnectionFailedPrefix));
    case MessageKind::LoginFailed:
        return tr("Login Failed.\r\nReason: ") + reasonText(after(text, session::kLoginFailedPrefix));
    case MessageKind::OldServer: return tr("Error: The server version is earlier than 2008.");
    case MessageKind::PresentDenied: return tr("Only one user can present document or desktop.");
    case MessageKind::UplinkFailed: return q(text);
    }
    return q(text);
}

void AppController::showMessage(session::MessageKind kind, std::u16string_view text) {
    // Queued in order: a sessionEnded that follows finds this box open.
    onUiThread([this, kind, shown = messageText(kind, text)] { showBox(kind, shown); });
}

void AppController::showBox(session::MessageKind kind, const QString& text) {
    ++openBoxes_;
    QString display = text;
    display.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    session::trace("AppController::messageBox " + QString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\\r\\n")).toStdString());
    QMessageBox box(kind == session::MessageKind::PresentDenied ? QMessageBox::Information : QMessageBox::Warning,
                    tr("Marivolte Meeting"), display, QMessageBox::Ok, frame_);
    box.button(QMessageBox::Ok)->setText(tr("OK"));
    emit messageBoxShown(text);
    box.exec();
    --openBoxes_;
    if (kind == session::MessageKind::OldServer && frame_) frame_->close();
    endIfIdle();
}

void AppController::sessionEnded() {
    onUiThread([this] {
        endPending_ = true;
        endIfIdle();
    });
}

void AppController::endIfIdle() {
    // The program ends only after the user has read every box of the failure.
    if (endPending_ && openBoxes_ == 0) requestQuit();
}

// ---- what the window shows --------------------------------------------------------------

void AppController::conferenceJoined(std::u16string_view title, std::u16string_view, std::u16string_view role) {
    onUiThread([this, title = q(title), viewer = role == u"viewer"] {
        if (!frame_) return;
        frame_->setWindowTitle(title);
        session::trace("CMainFrame::setWindowTitle " + title.toStdString());
        if (viewer) frame_->setViewerMode();
        frame_->updateCommandStates();
    });
}

void AppController::membersReplaced(std::span<const wire::ParticipantInfo> members) {
    onUiThread([this, list = std::vector<wire::ParticipantInfo>(members.begin(), members.end())] {
        if (view_) view_->replaceMembers(list);
    });
}

void AppController::memberAdded(const wire::ParticipantInfo& member) {
    onUiThread([this, member] {
        if (view_) view_->addMember(member);
    });
}

void AppController::memberRemoved(const wire::ParticipantInfo& member) {
    onUiThread([this, member] {
        if (view_) view_->removeMember(member);
    });
}

void AppController::showChat(std::u16string_view src, std::u16string_view msg) {
    if (msg.empty()) return;
    if (QThread::currentThread() == thread() && ownChat_) {  // the downlink never reads the flag
        if (view_) view_->messagesPane()->appendLine(q(src), q(msg), true);
        return;
    }
    onUiThread([this, src = q(src), msg = q(msg)] {
        if (view_) view_->messagesPane()->appendLine(src, msg, false);
    });
}

void AppController::presenterSet(uint16_t presenter) {
    onUiThread([this, presenter] {
        session::trace("AppController::presenterSet " + std::to_string(presenter));
        if (!frame_) return;
        QString name = presenter ? q(userName(presenter)) : QString();
        if (presenter && name.isEmpty()) name = tr("A participant");
        frame_->sharedScreenPanel()->setPresenter(name);
        // Page 1, the shared screen; in viewer mode the only page left.
        frame_->tabView()->selectPage(frame_->tabView()->indexOf(frame_->sharedScreenPanel()));
        frame_->updateCommandStates();
    });
}

void AppController::presentationEnded() {
    onUiThread([this] {
        if (!frame_) return;
        frame_->sharedScreenPanel()->setPresenter({});
        frame_->tabView()->selectPage(0);
        frame_->updateCommandStates();
    });
}

void AppController::presentingChanged(bool desktop, bool document) {
    onUiThread([this, desktop, document] {
        session::trace(std::string("AppController::presentingChanged desktop=") + (desktop ? "1" : "0") +
                       " document=" + (document ? "1" : "0"));
        if (frame_) frame_->updateCommandStates();
    });
}

void AppController::videoWindowsChanged() {
    // Posted, never sent: the video display must not wait for the frame.
    onUiThread([this] {
        if (frame_) frame_->postPaneLayout();
    });
}

std::optional<session::ProxyCredentials> AppController::askProxyCredentials(std::u16string_view realm) {
    auto answer = std::make_shared<std::promise<std::optional<session::ProxyCredentials>>>();
    auto future = answer->get_future();
    onUiThread([this, answer, realm = q(realm)] {
        CProxyAuthenticateDialog dialog(realm, frame_);
        std::optional<session::ProxyCredentials> result;
        if (dialog.exec() == QDialog::Accepted)
            result = session::ProxyCredentials{dialog.userName().toStdU16String(), dialog.password().toStdU16String()};
        answer->set_value(std::move(result));
    });
    // The session may stop while the question is open (the window closed): then no answer.
    while (future.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready)
        if (!connection().running()) return std::nullopt;
    try {
        return future.get();
    } catch (const std::future_error&) {
        return std::nullopt;
    }
}

}  // namespace ui
