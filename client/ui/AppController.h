// AppController: the conference controller with what the user sees. It is the session's
// EOController and its SessionUi: every SessionUi call arrives on the downlink thread and is
// handed to the user-interface thread as a queued call, so the downlink never waits for a
// window or a message box (the one exception, the proxy credentials question, waits for the
// user's answer but gives up when the session stops). It shows the message boxes with their
// fixed texts, sets the window title, switches to viewer mode, keeps the members list and
// the messages pane up to date, switches tabs, and ends the program once a finished session's
// boxes are read.
//
// It lets the user try again: after "Login Failed." the box offers Try Again (the join
// window, password in focus) or Quit; after "Connection lost." the box offers Reconnect or
// Quit while the controller retries by itself with growing pauses (1, 2, 4 ... 30 s) under a
// "Reconnecting…" banner; the chat pane keeps its lines and a divider precedes what the
// new join brings. The exit status says how the program ended (kExit* below).
//
// Created by CWebMeetingApp before the windows and destroyed after them; lives on the
// user-interface thread. The commands (presenting, media toggles, chat, options) are called
// on that thread; videoWindowAdded/Removed on the video display's thread.
#pragma once

#include <functional>
#include <mutex>
#include <set>

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include "client/session/EOController.h"
#include "client/session/SessionUi.h"

namespace ui {

class CMainFrame;
class CWebMeetingView;

class AppController : public QObject, public session::SessionUi, public session::EOController {
    Q_OBJECT
public:
    // Exit statuses of the program.
    static constexpr int kExitOk = 0;
    static constexpr int kExitNotJoined = 1;   // the join window was closed without joining
    static constexpr int kExitUsage = 2;       // a bad command line
    static constexpr int kExitRefused = 3;     // the relay refused the join and the user quit
    static constexpr int kExitLinkFailed = 4;  // the link failed and the user quit
    static constexpr int kExitNoDisplay = 5;   // no display to open the window on

    // The pause before reconnect attempt `attempt` (0 first): 1, 2, 4, 8, 16, then 30 s.
    static int reconnectDelayMs(int attempt);

    explicit AppController(session::ControllerParts parts = {}, QObject* parent = nullptr);
    ~AppController() override;

    // The windows the controller reports to; set once they exist, before startSession.
    void attachWindows(CMainFrame* frame, CWebMeetingView* view);
    CMainFrame* mainFrame() const;

    // The options dialog's record: kept, and handed to the parts.
    void applyOptions(const session::MediaOptions& options);
    // A chat line typed by the user: sent, and shown in the own-text format.
    bool sendOwnChat(const std::u16string& text);
    // Open video windows, as the video display reported them.
    int videoWindowCount() const;

    // Ends the program: by default the application's quit after 500 ms, so the uplink can
    // still send the leave notice. Replaceable for embedding.
    void setQuitAction(std::function<void(int)> quit) { quit_ = std::move(quit); }
    void requestQuit(int status = kExitOk);
    bool reconnecting() const { return reconnecting_; }

    // The text a message box shows, in the user's language.
    static QString messageText(session::MessageKind kind, std::u16string_view text);

    // SessionUi: any thread; returns at once.
    void showMessage(session::MessageKind kind, std::u16string_view text) override;
    void conferenceJoined(std::u16string_view title, std::u16string_view topic, std::u16string_view role) override;
    void membersReplaced(std::span<const wire::ParticipantInfo> members) override;
    void memberAdded(const wire::ParticipantInfo& member) override;
    void memberRemoved(const wire::ParticipantInfo& member) override;
    void showChat(std::u16string_view src, std::u16string_view msg) override;
    void presenterSet(uint16_t presenter) override;
    void presentationEnded() override;
    void presentingChanged(bool desktop, bool document) override;
    void videoWindowsChanged() override;
    void sessionEnded() override;
    std::optional<session::ProxyCredentials> askProxyCredentials(std::u16string_view realm) override;
    bool offersRetry() const override { return true; }
    void joinRefused(std::u16string_view text) override;
    void linkLost(std::u16string_view text) override;
    void remoteInput(uint16_t sender, bool accepted) override;

    // VideoWindowListener: the video display's thread.
    void videoWindowAdded(uint16_t participant) override;
    void videoWindowRemoved(uint16_t participant) override;

signals:
    void messageBoxShown(const QString& text);

private:
    template <typename F>
    void onUiThread(F&& f) {
        QMetaObject::invokeMethod(this, std::forward<F>(f), Qt::QueuedConnection);
    }
    void showBox(session::MessageKind kind, const QString& text);
    void endIfIdle();
    void attemptReconnect();
    void rejoinUnanswered();
    void scheduleReconnect();
    void presenterCleared();
    QString presenterName(uint16_t number) const;

    QPointer<CMainFrame> frame_;
    QPointer<CWebMeetingView> view_;
    std::function<void(int)> quit_;
    int endStatus_ = kExitOk;
    bool reconnecting_ = false;
    int attempt_ = 0;
    QTimer retryTimer_;
    // A rejoin that neither succeeds nor fails (the relay took the links but never answered)
    // is given up after this long, so the back-off goes on instead of waiting for ever.
    static constexpr int kRejoinTimeoutMs = 20000;
    QTimer rejoinTimer_;
    QPointer<QMessageBox> lostBox_;
    bool ownChat_ = false;
    int openBoxes_ = 0;
    bool endPending_ = false;
    bool quitRequested_ = false;
    mutable std::mutex videoMutex_;
    std::set<uint16_t> videoWindows_;
};

}  // namespace ui
