// AppController: the conference controller with what the user sees. It is the session's
// EOController and its SessionUi: every SessionUi call arrives on the downlink thread and is
// handed to the user-interface thread as a queued call, so the downlink never waits for a
// window or a message box (the one exception, the proxy credentials question, waits for the
// user's answer but gives up when the session stops). It shows the message boxes with their
// fixed texts, sets the window title, switches to viewer mode, keeps the members list and
// the messages pane up to date, switches tabs, and ends the program once a finished session's
// boxes are read.
//
// Created by CWebMeetingApp before the windows and destroyed after them; lives on the
// user-interface thread. The commands (presenting, media toggles, chat, options) are called
// on that thread; videoWindowAdded/Removed on the video display's thread.
#pragma once

#include <functional>
#include <mutex>
#include <set>

#include <QObject>
#include <QPointer>
#include <QString>

#include "client/session/EOController.h"
#include "client/session/SessionUi.h"

namespace ui {

class CMainFrame;
class CWebMeetingView;

class AppController : public QObject, public session::SessionUi, public session::EOController {
    Q_OBJECT
public:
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
    void setQuitAction(std::function<void()> quit) { quit_ = std::move(quit); }
    void requestQuit();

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

    QPointer<CMainFrame> frame_;
    QPointer<CWebMeetingView> view_;
    std::function<void()> quit_;
    bool ownChat_ = false;
    int openBoxes_ = 0;
    bool endPending_ = false;
    bool quitRequested_ = false;
    mutable std::mutex videoMutex_;
    std::set<uint16_t> videoWindows_;
};

}  // namespace ui
