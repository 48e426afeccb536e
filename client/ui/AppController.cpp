/*
 * AppController joins the session controller to the Qt windows: each session callback shown here,
 * which may arrive on the downlink thread, is either posted with onUiThread to the UI thread or
 * shown directly on the UI thread, and there it updates the main frame and the meeting view.
 * Message boxes are counted in openBoxes_, so a session end that arrives while a box is open turns
 * into a quit only when the last box closes. A lost link starts a retry cycle: retryTimer_ waits a
 * growing delay, attemptReconnect rejoins, and rejoinTimer_ gives up on a silent attempt; a
 * successful join or a refusal ends the cycle. askProxyCredentials blocks its caller on a promise
 * that the UI thread's dialog fulfils.
 */
#include "client/ui/AppController.h"

#include <chrono>
#include <future>
#include <memory>

#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <QTimer>

#include "client/session/ServerConnection.h"
#include "client/session/Trace.h"
#include "client/ui/CMainFrame.h"
#include "client/ui/CJoinDialog.h"
#include "client/ui/CProxyAuthenticateDialog.h"
#include "client/ui/CShareViewerWnd.h"
#include "client/ui/CWebMeetingView.h"
#include "client/ui/WMSettings.h"

namespace ui {

namespace {

// Copies the code units with the view's explicit length, so no terminator is needed; an empty view
// gives an empty string.
QString q(std::u16string_view s) { return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size())); }

// Declared ahead because failureText, defined first, calls it.
QString failureLine(std::u16string_view text);

// The session's failure texts in the user's language; others as they came. A second line
// (the address tried and the system's reason) follows the translated first line.
QString failureText(std::u16string_view text) {
    // Only the first newline splits: "A\nB\nC" becomes failureLine("A") + "\r\n" + "B\nC", with
    // the tail left untranslated.
    const std::size_t nl = text.find(u'\n');
    if (nl == std::u16string_view::npos) return failureLine(text);
    return failureLine(text.substr(0, nl)) + QStringLiteral("\r\n") + q(text.substr(nl + 1));
}

QString failureLine(std::u16string_view text) {
    using namespace session;
    // Whole-text comparison: a known text with anything appended falls through to the untranslated
    // return.
    if (text == kCouldNotReachServer) return AppController::tr("Could not reach the server.");
    if (text == kProxyAuthenticationFailed) return AppController::tr("Proxy authentication failed.");
    if (text == kConnectionLost) return AppController::tr("Connection lost.");
    if (text == kCouldNotReachProxy) return AppController::tr("Could not reach the proxy server.");
    return q(text);
}

// The relay's refusal reasons in the user's language; others as they came.
QString reasonText(std::u16string_view reason) {
    // Matches only the exact reason constants; any other reason is shown as it came.
    if (reason == wire::kReasonWrongPassword) return AppController::tr("Wrong Password.");
    if (reason == wire::kReasonNoConference) return AppController::tr("Conference doesn't exist.");
    return q(reason);
}

std::u16string_view after(std::u16string_view text, std::u16string_view prefix) {
    // Strips the prefix only when present, so text without it passes through whole: prefix "ab"
    // turns "abc" into "c" but leaves "xbc" as it is.
    return text.starts_with(prefix) ? text.substr(prefix.size()) : text;
}

}  // namespace

AppController::AppController(session::ControllerParts parts, QObject* parent)
    : QObject(parent), session::EOController(static_cast<session::SessionUi*>(this), parts) {
    // requestQuit calls quit_ only when it is set; by default the exit is posted to qApp with a
    // 500 ms single-shot timer, so requestQuit returns before the event loop ends.
    quit_ = [](int status) { QTimer::singleShot(500, qApp, [status] { QCoreApplication::exit(status); }); };
    // Single-shot: each scheduleReconnect yields at most one attemptReconnect.
    retryTimer_.setSingleShot(true);
    connect(&retryTimer_, &QTimer::timeout, this, &AppController::attemptReconnect);
    // Single-shot: each attempt gets one timeout check.
    rejoinTimer_.setSingleShot(true);
    connect(&rejoinTimer_, &QTimer::timeout, this, &AppController::rejoinUnanswered);
}

int AppController::reconnectDelayMs(int attempt) {
    // The attempt is capped at 5 before shifting, and 1 << 5 = 32 is capped at 30: attempts 0 to 4
    // give 1, 2, 4, 8 and 16 s, and attempt 5 and later give 30 s.
    return std::min(30, 1 << std::min(attempt, 5)) * 1000;
}

AppController::~AppController() {
    // The downlink thread calls into this object; it must be gone before our members are.
    stopSession();
    // Stopping and joining the connection after stopSession means no downlink callback is still
    // running when the members are destroyed.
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
    // The trace string is built only when tracing is on.
    if (session::traceEnabled())
        session::trace("AppController::applyOptions rate=" + std::to_string(s.sharingRate) +
                       " depth=" + std::to_string(s.pixelDepth) + " fit=" + std::to_string(s.fitToWindow));
}

bool AppController::sendOwnChat(const std::u16string& text) {
    // The flag is raised only around sendChat, so a showChat that sendChat reaches on this thread
    // is shown as the user's own line.
    ownChat_ = true;
    const bool sent = sendChat(text);
    ownChat_ = false;
    return sent;
}

int AppController::videoWindowCount() const {
    // videoWindows_ is read and changed only under videoMutex_; as a set, a participant added
    // twice counts once.
    std::lock_guard lock(videoMutex_);
    return static_cast<int>(videoWindows_.size());
}

void AppController::videoWindowAdded(uint16_t participant) {
    {
        std::lock_guard lock(videoMutex_);
        videoWindows_.insert(participant);
    }
    // The base class is called after the lock is released, so its code never runs while
    // videoMutex_ is held.
    session::EOController::videoWindowAdded(participant);
}

void AppController::videoWindowRemoved(uint16_t participant) {
    {
        std::lock_guard lock(videoMutex_);
        videoWindows_.erase(participant);
    }
    session::EOController::videoWindowRemoved(participant);
}

void AppController::requestQuit(int status) {
    // A second request does nothing, so quit_ runs once and the first status wins.
    if (quitRequested_) return;
    quitRequested_ = true;
    // Both timers stop so no reconnect attempt starts after the quit.
    retryTimer_.stop();
    rejoinTimer_.stop();
    session::trace("AppController::requestQuit " + std::to_string(status));
    if (quit_) quit_(status);
}

// ---- message boxes ----------------------------------------------------------------------

QString AppController::messageText(session::MessageKind kind, std::u16string_view text) {
    using session::MessageKind;
    // The prefixes are stripped with after; a text without them is used whole.
    switch (kind) {
    case MessageKind::ConnectionFailed:
        return tr("Connection Failed: ") + failureText(after(text, session::kConnectionFailedPrefix));
    case MessageKind::LoginFailed:
        return tr("Login Failed.\r\nReason: ") + reasonText(after(text, session::kLoginFailedPrefix));
    case MessageKind::OldServer: return tr("Error: The server version is earlier than 2008.");
    case MessageKind::PresentDenied: return tr("Only one user can present document or desktop.");  // + who, in showMessage
    case MessageKind::UplinkFailed: return q(text);
    }
    // Reached only for a kind that no case returns.
    return q(text);
}

void AppController::showMessage(session::MessageKind kind, std::u16string_view text) {
    // Queued in order: a sessionEnded that follows finds this box open.
    onUiThread([this, kind, shown = messageText(kind, text)] {
        QString full = shown;
        // A second participant who would like to present learns who holds the token.
        if (kind == session::MessageKind::PresentDenied && presenterNumber() != 0)
            full += QStringLiteral("\r\n") + tr("%1 is presenting now.").arg(presenterName(presenterNumber()));
        // The status is recorded here so the quit that follows the session end exits with it.
        if (kind == session::MessageKind::ConnectionFailed) endStatus_ = kExitLinkFailed;
        if (kind == session::MessageKind::LoginFailed) endStatus_ = kExitRefused;
        showBox(kind, full);
    });
}

void AppController::showBox(session::MessageKind kind, const QString& text) {
    // Counted before exec: exec runs a nested event loop, so a posted sessionEnded can run during
    // it, and endIfIdle then waits for this box instead of quitting.
    ++openBoxes_;
    QString display = text;
    // Only the shown text uses "\n"; the signal gets the original text, and the trace escapes its
    // "\r\n".
    display.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    session::trace("AppController::messageBox " + QString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\\r\\n")).toStdString());
    QMessageBox box(kind == session::MessageKind::PresentDenied ? QMessageBox::Information : QMessageBox::Warning,
                    tr("Marivolte Meeting"), display, QMessageBox::Ok, frame_);
    box.button(QMessageBox::Ok)->setText(tr("OK"));
    emit messageBoxShown(text);
    box.exec();
    --openBoxes_;
    // After an OldServer box the main frame is closed, once the box has been dismissed.
    if (kind == session::MessageKind::OldServer && frame_) frame_->close();
    endIfIdle();
}

void AppController::sessionEnded() {
    onUiThread([this] {
        // endPending_ stays set, so the quit happens either now or when the last open box closes.
        endPending_ = true;
        endIfIdle();
    });
}

void AppController::endIfIdle() {
    // The program ends only after the user has read every box of the failure.
    if (endPending_ && openBoxes_ == 0) requestQuit(endStatus_);
}

// ---- trying again -----------------------------------------------------------------------

void AppController::joinRefused(std::u16string_view text) {
    onUiThread([this, shown = messageText(session::MessageKind::LoginFailed, text),
                reason = messageText(session::MessageKind::LoginFailed, text).section(QStringLiteral("\r\n"), 1)] {
        // A refusal ends the retry cycle: both timers stop and the banner clears, so no attempt
        // fires while the dialogs are open.
        if (reconnecting_) {  // refused while rejoining (the password changed meanwhile)
            reconnecting_ = false;
            retryTimer_.stop();
            rejoinTimer_.stop();
            if (frame_) frame_->setBanner({});
        }
        ++openBoxes_;
        session::trace("AppController::messageBox " + QString(shown).replace(QStringLiteral("\r\n"), QStringLiteral("\\r\\n")).toStdString());
        QMessageBox box(QMessageBox::Warning, tr("Marivolte Meeting"), QString(shown).replace(QStringLiteral("\r\n"), QStringLiteral("\n")),
                        QMessageBox::NoButton, frame_);
        QPushButton* retry = box.addButton(tr("Try Again"), QMessageBox::AcceptRole);
        box.addButton(tr("Quit"), QMessageBox::RejectRole);
        box.setDefaultButton(retry);
        emit messageBoxShown(shown);
        box.exec();
        --openBoxes_;
        // Any outcome but Try Again ends the session and quits with kExitRefused.
        if (box.clickedButton() != retry) {
            stopSession();
            requestQuit(kExitRefused);
            return;
        }
        CJoinDialog dialog(connection().identity(), frame_);
        dialog.showFault(reason, true);
        session::trace("CJoinDialog::shown");
        if (dialog.exec() != QDialog::Accepted) {
            stopSession();
            requestQuit(kExitRefused);
            return;
        }
        {
            // The settings object is scoped so it is destroyed before rejoin runs.
            auto stored = openSettings();
            dialog.remember(*stored);
        }
        const session::LaunchSettings settings = dialog.settings();
        if (view_) view_->setOwnName(q(settings.uname));
        if (frame_) frame_->activateWindow();  // the keyboard back to the meeting
        // The new join uses the settings the user just confirmed in the dialog.
        rejoin(settings);
    });
}

void AppController::linkLost(std::u16string_view text) {
    onUiThread([this, shown = messageText(session::MessageKind::ConnectionFailed, text)] {
        // Once a quit is requested, further link losses are ignored.
        if (quitRequested_) return;
        const bool firstFailure = !reconnecting_;
        reconnecting_ = true;  // before the status bar is drawn again: it says so too
        presenterCleared();
        if (frame_) frame_->updateCommandStates();
        // Every failure schedules the next attempt, so attempt_ and the delay grow even when no
        // new box is shown.
        scheduleReconnect();
        if (!firstFailure) return;  // one box per lost link, however many attempts fail
        session::trace("AppController::messageBox " + QString(shown).replace(QStringLiteral("\r\n"), QStringLiteral("\\r\\n")).toStdString());
        // Not modal: the attempts go on, and a successful one closes the box.
        auto* box = new QMessageBox(QMessageBox::Warning, tr("Marivolte Meeting"),
                                    QString(shown).replace(QStringLiteral("\r\n"), QStringLiteral("\n")),
                                    QMessageBox::NoButton, frame_);
        // The box deletes itself when closed, whether by a button or by conferenceJoined closing
        // it.
        box->setAttribute(Qt::WA_DeleteOnClose);
        QPushButton* reconnect = box->addButton(tr("Reconnect"), QMessageBox::AcceptRole);
        QPushButton* quit = box->addButton(tr("Quit"), QMessageBox::RejectRole);
        box->setDefaultButton(reconnect);
        connect(box, &QMessageBox::buttonClicked, this, [this, reconnect, quit](QAbstractButton* clicked) {
            if (clicked == quit) {
                stopSession();
                requestQuit(kExitLinkFailed);
            } else if (clicked == reconnect && reconnecting_) {
                retryTimer_.stop();
                attemptReconnect();
            }
        });
        // Kept so a successful join can close the box.
        lostBox_ = box;
        emit messageBoxShown(shown);
        // open returns at once, unlike exec in showBox and joinRefused, so the retries continue
        // while the box is shown.
        box->open();
    });
}

void AppController::scheduleReconnect() {
    // A pending rejoinUnanswered is cancelled so one silent attempt cannot schedule two retries.
    rejoinTimer_.stop();
    // Post-increment: the first schedule uses attempt 0, a 1 s delay; the banner shows whole
    // seconds, 30000 ms as 30.
    const int delay = reconnectDelayMs(attempt_++);
    if (frame_) frame_->setBanner(tr("Reconnecting… (next attempt in %1 s)").arg(delay / 1000));
    session::trace("AppController::reconnect in " + std::to_string(delay) + " ms");
    retryTimer_.start(delay);
}

void AppController::attemptReconnect() {
    if (!reconnecting_ || quitRequested_) return;
    session::trace("AppController::reconnect attempt " + std::to_string(attempt_));
    if (frame_) frame_->setBanner(tr("Reconnecting…"));
    rejoin();
    // Started after rejoin; if no conferenceJoined stops it within kRejoinTimeoutMs,
    // rejoinUnanswered closes the links and schedules the next attempt.
    rejoinTimer_.start(kRejoinTimeoutMs);
}

void AppController::rejoinUnanswered() {
    // Guards against a timeout that arrives after the join succeeded or a quit was requested.
    if (!reconnecting_ || quitRequested_) return;
    session::trace("AppController::rejoin unanswered after " + std::to_string(kRejoinTimeoutMs) + " ms");
    // The links of the silent attempt go; the next attempt opens new ones.
    connection().stop();
    scheduleReconnect();
}

void AppController::remoteInput(uint16_t sender, bool accepted) {
    onUiThread([this, sender, accepted] {
        if (frame_) frame_->showRemoteInput(presenterName(sender), accepted);
    });
}

QString AppController::presenterName(uint16_t number) const {
    // userName is not const, hence the cast; an empty name is shown as "A participant".
    QString name = q(const_cast<AppController*>(this)->userName(number));
    return name.isEmpty() ? tr("A participant") : name;
}

void AppController::presenterCleared() {
    if (!frame_) return;
    frame_->sharedScreenPanel()->setPresenter({});
    // If the panel's content is not a CShareViewerWnd, no picture is cleared.
    if (auto* viewer = qobject_cast<CShareViewerWnd*>(frame_->sharedScreenPanel()->content())) viewer->clearPicture();
    frame_->setSharedPageKind(false);
    frame_->setPresenterName({});
    // No presenter, but the view is still told whether this side is presenting.
    if (view_) view_->markPresenter(0, presentingDesktop() || presentingDocument());
}

// ---- what the window shows --------------------------------------------------------------

void AppController::conferenceJoined(std::u16string_view title, std::u16string_view, std::u16string_view role) {
    // The title and the viewer role are computed on the calling thread and carried as values.
    onUiThread([this, title = q(title), viewer = role == u"viewer"] {
        if (!frame_) return;
        // The title says who this window is: the name after the conference.
        const QString who = q(connection().identity().uname);
        frame_->setWindowTitle(title + QStringLiteral(" - ") + who);
        session::trace("CMainFrame::setWindowTitle " + title.toStdString());
        if (viewer) frame_->setViewerMode();
        if (view_) view_->setOwnId(q(connection().tunnelId()));
        if (reconnecting_) {
            // attempt_ goes back to 0, so the next lost link starts again at a 1 s delay.
            reconnecting_ = false;
            attempt_ = 0;
            retryTimer_.stop();
            rejoinTimer_.stop();
            frame_->setBanner({});
            if (lostBox_) lostBox_->close();
            frame_->activateWindow();
            // What the new join brings (history included) comes after this line.
            if (view_) view_->messagesPane()->appendDivider(tr("Reconnected"));
            session::trace("AppController::reconnected");
        }
        frame_->updateCommandStates();
    });
}

void AppController::membersReplaced(std::span<const wire::ParticipantInfo> members) {
    // The span is copied into a vector because the posted lambda runs after this call returns.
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
    // Only the synchronous path inside sendOwnChat, on the UI thread, shows a line as the user's
    // own; chat from any other thread is posted as someone else's.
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
        // Presenter 0 gives an empty name.
        const QString name = presenter ? presenterName(presenter) : QString();
        frame_->sharedScreenPanel()->setPresenter(name);
        frame_->setPresenterName(name);
        // The neutral name until the presenter's first picture tells what is shared.
        frame_->setSharedPageKind(false);
        if (view_) view_->markPresenter(presenter, false);
        // Page 1, the shared screen; in viewer mode the only page left.
        frame_->tabView()->selectPage(frame_->tabView()->indexOf(frame_->sharedScreenPanel()));
        frame_->updateCommandStates();
    });
}

void AppController::presentationEnded() {
    onUiThread([this] {
        if (!frame_) return;
        presenterCleared();
        // Page 0 is selected once the presentation ends.
        frame_->tabView()->selectPage(0);
        frame_->updateCommandStates();
    });
}

void AppController::presentingChanged(bool desktop, bool document) {
    onUiThread([this, desktop, document] {
        session::trace(std::string("AppController::presentingChanged desktop=") + (desktop ? "1" : "0") +
                       " document=" + (document ? "1" : "0"));
        // The presenter number comes from the controller; the flag says whether this side presents
        // either kind.
        if (view_) view_->markPresenter(presenterNumber(), desktop || document);
        if (frame_) frame_->updateCommandStates();
    });
}

void AppController::videoWindowsChanged() {
    // Posted, never sent: the video display must not wait for the frame.
    onUiThread([this] {
        // The layout is posted to the frame, so this call returns without waiting for the frame.
        if (frame_) frame_->postPaneLayout();
    });
}

std::optional<session::ProxyCredentials> AppController::askProxyCredentials(std::u16string_view realm) {
    // Held by a shared_ptr so the posted lambda can still set the value after this function has
    // returned early.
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
        // get throws future_error if the promise is destroyed without a value, as when the posted
        // lambda is dropped unrun; that also yields no credentials.
        return future.get();
    } catch (const std::future_error&) {
        return std::nullopt;
    }
}

}  // namespace ui
