// EOController: the client's session logic. It owns the tunnel connection and the
// participant store, starts and stops the media managers, sharing hosts and viewer (which
// it does not own), sends the join, chat and presenting requests, reacts to every control
// message from the relay, and routes binary frames to the part that owns their type.
// Everything the user sees or is asked goes through one SessionUi.
//
// Threads: startSession, stopSession, the presenting commands, the media toggles and chat
// run on the user-interface thread; the listener operations run on the connection's
// downlink thread; the DataSender operations on any producer thread; userName on any
// thread. The state flags are atomics written by one thread and read by others; the
// participant store has its own lock; the outgoing queue has its own.
//
// DESIGN: failures end the session from the downlink thread (stopSession is safe there),
// but the message boxes are handed to the SessionUi, which shows them on its own thread,
// so a box never stops the downlink. stopSession, when joined, queues a PresentEnd if
// presenting and a LeaveNotice, and the connection sends them before its uplink ends, so
// the others learn of the departure at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "client/session/ControllerParts.h"
#include "client/session/DataSender.h"
#include "client/session/GroupServerListener.h"
#include "client/session/P2PListener.h"
#include "client/session/ParticipantStore.h"
#include "client/session/ServerConnection.h"
#include "client/session/SessionUi.h"
#include "client/session/UserStore.h"
#include "client/session/VideoWindowListener.h"

namespace session {

inline constexpr std::u16string_view kApplicationTitle = u"Marivolte Meeting";
inline constexpr std::u16string_view kConnectionFailedPrefix = u"Connection Failed: ";
inline constexpr std::u16string_view kLoginFailedPrefix = u"Login Failed.\r\nReason: ";
inline constexpr std::u16string_view kOldServerText = u"Error: The server version is earlier than 2008.";
inline constexpr std::u16string_view kPresentDeniedText = u"Only one user can present document or desktop.";

// The five media options; indexes into the option lists of the options dialog.
struct MediaOptions {
    int sharingSpeed = 2;
    int sharingColours = 1;
    int viewingScaling = 1;
    int videoQuality = 2;
    int videoSource = 0;
};

// What the media options mean to the parts: the sharing pace in bytes per millisecond
// (the speed's bit rate / 8, at least 1), the sharing pixel depth, the viewer's
// fit-to-window flag and the video quality level (none when the index is above 50 as an
// unsigned number, so -1 for "no selection" leaves the level alone).
struct MediaSettings {
    int sharingRate = 16;
    int pixelDepth = 16;
    bool fitToWindow = false;
    std::optional<int> videoQuality = 2;
};
MediaSettings mediaSettings(const MediaOptions& options);

enum class PresentMode : int { None = -1, Desktop = 0, Document = 1 };

class EOController : public DataSender,
                     public GroupServerListener,
                     public P2PListener,
                     public UserStore,
                     public VideoWindowListener {
public:
    explicit EOController(SessionUi* ui = nullptr, ControllerParts parts = {},
                          OutgoingQueue::Limits queueLimits = {});
    ~EOController() override;

    ServerConnection& connection() { return connection_; }
    const ParticipantStore& participants() const { return participants_; }
    void setMediaOptions(const MediaOptions& options) { options_ = options; }
    const MediaOptions& mediaOptions() const { return options_; }
    // Keeps the options and hands what they mean to the sharing hosts, the viewer and the
    // video manager. User interface thread.
    void applyMediaOptions(const MediaOptions& options);
    const MediaSettings& appliedMediaSettings() const { return applied_; }

    // Once each; later calls do nothing.
    void startSession();
    void stopSession();
    bool sessionStarted() const { return started_.load(); }
    // After a refused join or a lost link (shells that offer a retry): a new tunnel and a
    // new join, with `settings` when given (a corrected password). False when the session
    // has stopped. User interface thread.
    bool rejoin(const std::optional<LaunchSettings>& settings = std::nullopt);
    // The conference was joined at least once in this session.
    bool everJoined() const { return everJoined_; }

    // Presenting commands ("Share Desktop", "Share Document" and their ends).
    void requestDesktopSharing();
    void requestDocumentSharing();
    void endDesktopSharing();
    void endDocumentSharing();
    // Menu state: enabled while nobody else presents and the other mode is not in use.
    bool canShareDesktop() const { return presenter_ == 0 && !presentingDocument_; }
    bool canShareDocument() const { return presenter_ == 0 && !presentingDesktop_; }
    const ControllerParts& parts() const { return parts_; }

    // Remote control: input frames (193) from viewers reach the shared desktop only while
    // the presenter allows it. Off at every start of a share. Dropped frames are counted.
    void setRemoteControlAllowed(bool allowed);
    bool remoteControlAllowed() const { return remoteControl_; }
    uint64_t droppedInputFrames() const { return droppedInput_; }

    void toggleSendAudio();
    void toggleSendVideo();
    // Sends a chat line as the own name and shows it in the local pane; false when the
    // text is empty or the session has stopped.
    bool sendChat(std::u16string_view text);

    bool sendingAudio() const { return sendingAudio_; }
    bool sendingVideo() const { return sendingVideo_; }
    bool presentingDesktop() const { return presentingDesktop_; }
    bool presentingDocument() const { return presentingDocument_; }
    uint16_t presenterNumber() const { return presenter_; }
    PresentMode presentMode() const { return presentMode_; }
    bool joined() const { return joined_; }
    std::u16string role() const;

    // DataSender
    bool sendAudioData(uint16_t participant, std::span<const uint8_t> data) override;
    bool sendVideoData(uint16_t participant, std::span<const uint8_t> data) override;
    bool sendTypedData(uint8_t type, uint16_t participant, std::span<const uint8_t> data) override;

    // GroupServerListener
    void joinConference(const StatusRecord&) override;
    void downLinkFailed(const StatusRecord& status) override;
    void confJoined(const StatusRecord& status) override;
    void afterConfJoined(const StatusRecord&) override;
    void confJoinDenied(const StatusRecord& status) override;
    void confLeaved(const StatusRecord&) override;
    void statusReceived(const StatusRecord& status) override;

    // P2PListener
    void dataReceived(const PacketRecord& packet) override;

    // UserStore
    std::u16string userName(uint16_t participant) override;

    // VideoWindowListener
    void videoWindowAdded(uint16_t participant) override;
    void videoWindowRemoved(uint16_t participant) override;

private:
    // The reactions that statusReceived dispatches to, one per downlink type.
    void userListReceived(std::u16string_view text);
    void chatListReceived(std::u16string_view text);
    void userJoined(std::u16string_view text);
    void userLeft(std::u16string_view text);
    void chatReceived(std::u16string_view text);
    void presentGranted();
    void presentDenied();
    void presenterSet(std::u16string_view text);
    void presentEnded();

    void sendPresentEnd();
    void resetViewer();
    void notifyPresenting();
    // Box, stop, and tell the owner to end the program.
    void endWithMessage(MessageKind kind, std::u16string text);

    // Presenting ends without the relay (the link is gone); the viewer is reset.
    void endPresentingLocally();
    void reportRemoteInput(uint16_t sender, bool accepted);

    SessionUi* ui_;
    ControllerParts parts_;
    MediaOptions options_;
    MediaSettings applied_ = mediaSettings(MediaOptions{});
    ServerConnection connection_;
    ParticipantStore participants_;

    std::atomic<bool> started_{false};
    std::atomic<bool> everStarted_{false};
    std::atomic<bool> joined_{false};
    std::atomic<bool> everJoined_{false};
    std::atomic<bool> remoteControl_{false};
    std::atomic<uint64_t> droppedInput_{0};
    // Downlink thread only: when each (sender, outcome) was last reported.
    uint16_t lastInputSender_ = 0;
    bool lastInputAccepted_ = false;
    uint64_t lastInputReport_ = 0;
    std::atomic<bool> sendingVideo_{false};
    std::atomic<bool> sendingAudio_{false};
    std::atomic<bool> presentingDesktop_{false};
    std::atomic<bool> presentingDocument_{false};
    std::atomic<uint16_t> presenter_{0};
    std::atomic<PresentMode> presentMode_{PresentMode::None};
    mutable std::mutex roleMutex_;
    std::u16string role_ = u"presenter";
};

}  // namespace session
