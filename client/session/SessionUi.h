// SessionUi: everything the session shows to the user or asks of the user, in one
// interface. The Qt shell implements it for the desktop client; the headless client
// implements it with printed lines. The controller and the connection call it from the
// downlink thread (and the uplink thread for uplink failures); an implementation must hand
// every call to the thread that owns the user interface and return at once, except
// askProxyCredentials, which waits for the user's answer (no frames flow at that point).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "wire/ControlMessages.h"

namespace session {

// The message boxes of a session; `text` is the full text to show.
enum class MessageKind {
    ConnectionFailed,  // "Connection Failed: " + failure text; the session has stopped
    LoginFailed,       // "Login Failed.\r\nReason: " + reason; the session has stopped
    OldServer,         // "Error: The server version is earlier than 2008."; the session has stopped
    PresentDenied,     // "Only one user can present document or desktop."
    UplinkFailed,      // the uplink could not be opened or a send failed
};

struct ProxyCredentials {
    std::u16string user;
    std::u16string password;
};

class SessionUi {
public:
    virtual ~SessionUi() = default;

    virtual void showMessage(MessageKind kind, std::u16string_view text) = 0;
    // The join was accepted: set the window title; a role "viewer" switches to viewer mode.
    virtual void conferenceJoined(std::u16string_view title, std::u16string_view topic,
                                  std::u16string_view role) = 0;
    // The members list: replaced whole, one added, one removed.
    virtual void membersReplaced(std::span<const wire::ParticipantInfo> members) = 0;
    virtual void memberAdded(const wire::ParticipantInfo& member) = 0;
    virtual void memberRemoved(const wire::ParticipantInfo& member) = 0;
    // A chat line for the message pane (received, from the history, or the user's own).
    virtual void showChat(std::u16string_view src, std::u16string_view msg) = 0;
    // Another member presents (switch to the shared-screen tab) or presenting ended (back
    // to the first tab).
    virtual void presenterSet(uint16_t presenter) = 0;
    virtual void presentationEnded() = 0;
    // This client's own presenting state changed (menu check marks).
    virtual void presentingChanged(bool desktop, bool document) = 0;
    // A video window opened or closed: lay out the panes again.
    virtual void videoWindowsChanged() = 0;
    // The session has ended; the owner ends the program once the user has read any box.
    virtual void sessionEnded() = 0;
    // The proxy asked for Basic credentials for `realm`; none when the user cancels.
    virtual std::optional<ProxyCredentials> askProxyCredentials(std::u16string_view realm) = 0;

    // A shell that lets the user try again answers true: then a refused join or a lost link
    // does not end the session. The controller stops the tunnel and calls joinRefused or
    // linkLost instead of showing the box itself; the shell later calls the controller's
    // rejoin (or stopSession). Shells that answer false keep the box-and-end behaviour.
    virtual bool offersRetry() const { return false; }
    // "Login Failed.\r\nReason: " + reason.
    virtual void joinRefused(std::u16string_view /*text*/) {}
    // "Connection Failed: " + failure text, after the conference had been joined (or while
    // rejoining). The tunnel has stopped; presenting has ended.
    virtual void linkLost(std::u16string_view /*text*/) {}
    // Input from a viewer reached the shared desktop (accepted) or was dropped because
    // remote control is off. Called at most about once a second per sender and outcome.
    virtual void remoteInput(uint16_t /*sender*/, bool /*accepted*/) {}
};

}  // namespace session
