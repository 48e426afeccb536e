/*
 * Drives one conference session. It starts and stops the audio, video, sharing and viewer parts,
 * and sends join, leave, present and chat messages through the connection's outgoing queue. It
 * turns the relay's status records and data packets into calls on those parts and on the user
 * interface. The connection calls it as group and peer listener from its own threads while
 * commands arrive from the user interface, which is why the session and presenting flags are read
 * and changed with exchange. Presenting moves from a request to the relay's grant and ends with a
 * PresentEnd that only the presenter sends.
 */
#include "client/session/EOController.h"

#include <algorithm>

#include "client/session/Clock.h"
#include "client/session/Trace.h"
#include "wire/ControlMessages.h"
#include "wire/TunnelFrame.h"
#include "wire/Utf.h"

namespace session {

namespace {

// The presenter number in an info text: a decimal integer, 0 when it is not one or lies
// outside the range of participant numbers.
uint16_t readPresenterNumber(std::u16string_view text) {
    // Skips leading spaces and tabs and one "+", then reads digits up to the first non-digit, so
    // "12abc" gives 12. An empty text, "abc" or "65536" gives 0.
    std::size_t i = 0;
    while (i < text.size() && (text[i] == u' ' || text[i] == u'\t')) ++i;
    if (i < text.size() && text[i] == u'+') ++i;
    uint32_t value = 0;
    bool digits = false;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        digits = true;
        value = value * 10 + static_cast<uint32_t>(text[i] - u'0');
        // Checking after every digit keeps value below 655360, so the uint32_t never overflows
        // however long the digit run is.
        if (value > 0xFFFF) return 0;
    }
    return digits ? static_cast<uint16_t>(value) : 0;
}

}  // namespace

EOController::EOController(SessionUi* ui, ControllerParts parts, OutgoingQueue::Limits queueLimits)
    : ui_(ui), parts_(parts), connection_(queueLimits) {
    // Listeners are registered here, before startSession starts the connection, so no callback can
    // arrive unseen.
    connection_.setGroupListener(this);
    connection_.setPeerListener(this);
    connection_.setUi(ui);
}

EOController::~EOController() {
    // stopSession runs first so the leave notice is queued and the parts are stopped while the
    // connection still exists. The join then waits for its threads to finish.
    stopSession();
    connection_.stop();
    connection_.join();  // no listener call may outlive the members it uses
}

std::u16string EOController::role() const {
    // role_ is written by confJoined on the connection's thread, so readers get a copy taken under
    // the same mutex.
    std::lock_guard lock(roleMutex_);
    return role_;
}

// ---- start and stop ---------------------------------------------------------------------

void EOController::startSession() {
    // everStarted_ is never cleared, so a controller runs startSession once; later joins go
    // through rejoin.
    if (everStarted_.exchange(true)) return;
    started_ = true;
    sendingVideo_ = sendingAudio_ = presentingDesktop_ = presentingDocument_ = false;
    // The parts start before the join request is queued, so media arriving right after acceptance
    // finds them running.
    if (parts_.audio) parts_.audio->start();
    if (parts_.video) parts_.video->start();
    if (parts_.windowHost) parts_.windowHost->init();
    if (parts_.viewer) parts_.viewer->start();
    joinConference({});
}

void EOController::joinConference(const StatusRecord&) {
    connection_.start();
    trace("EOController::joinConference");
    const LaunchSettings& id = connection_.identity();
    connection_.queue().appendPayload(
        wire::uplink::JoinRequest,
        wire::buildJoinRequest({id.cname, id.csid, id.uname, std::u16string(wire::kProtocolVersion)}));
}

void EOController::stopSession() {
    // The exchange makes stopSession act once per start; the destructor's call after an explicit
    // stop returns here.
    if (!started_.exchange(false)) return;
    if (joined_) {
        // Tell the relay at once rather than leaving it to notice the closed links.
        if (presentingDesktop_ || presentingDocument_) sendPresentEnd();
        connection_.queue().appendPayload(wire::uplink::LeaveNotice, wire::buildLeaveNotice());
    }
    // The flags are cleared before the hosts are stopped, so a grant or input handled meanwhile
    // sees no presenting.
    const bool wasPresentingDesktop = presentingDesktop_.exchange(false);
    const bool wasPresentingDocument = presentingDocument_.exchange(false);
    sendingVideo_ = sendingAudio_ = false;
    connection_.stop();
    // A host left running would go on capturing for nobody.
    if (wasPresentingDesktop && parts_.desktopHost) parts_.desktopHost->stop();
    if (wasPresentingDocument && parts_.windowHost) parts_.windowHost->stopLoop();
    if (parts_.windowHost) parts_.windowHost->releaseCapture();
    resetViewer();
    if (parts_.viewer) parts_.viewer->stop();
    if (parts_.audio) parts_.audio->stop();
    if (parts_.video) parts_.video->stop();
}

bool EOController::rejoin(const std::optional<LaunchSettings>& settings) {
    // Only a started session can rejoin. After stopSession this returns false, and startSession
    // cannot be repeated.
    if (!started_) return false;
    trace("EOController::rejoin");
    if (settings) {
        // With new settings, the connection is stopped and its thread joined before setIdentity,
        // so the identity changes only while no connection thread runs.
        connection_.stop();
        connection_.join();
        connection_.setIdentity(*settings);
    }
    // joined_ stays false until confJoined accepts the new join, so stopSession in between sends
    // no leave notice.
    joined_ = false;
    connection_.restart();
    const LaunchSettings& id = connection_.identity();
    connection_.queue().appendPayload(
        wire::uplink::JoinRequest,
        wire::buildJoinRequest({id.cname, id.csid, id.uname, std::u16string(wire::kProtocolVersion)}));
    return true;
}

// Ends presenting without sending PresentEnd, for a link that is already gone. The interface hears
// of it only if desktop or document sharing was on.
void EOController::endPresentingLocally() {
    remoteControl_ = false;
    const bool desktop = presentingDesktop_.exchange(false);
    const bool document = presentingDocument_.exchange(false);
    if (desktop && parts_.desktopHost) parts_.desktopHost->stop();
    if (document && parts_.windowHost) parts_.windowHost->stopLoop();
    presenter_ = 0;
    resetViewer();
    if (desktop || document) notifyPresenting();
}

void EOController::endWithMessage(MessageKind kind, std::u16string text) {
    // The message is shown before the session stops, and sessionEnded follows once the parts are
    // down.
    if (ui_) ui_->showMessage(kind, text);
    stopSession();
    if (ui_) ui_->sessionEnded();
}

// ---- the relay's answers ----------------------------------------------------------------

void EOController::downLinkFailed(const StatusRecord& status) {
    trace("EOController::downLinkFailed");
    const std::u16string text = std::u16string(kConnectionFailedPrefix) + status.text;
    // A lost link after a successful join, with a shell that offers retry, keeps the session
    // started for rejoin. A failure before the first join, or without retry, ends the session.
    if (ui_ && ui_->offersRetry() && everJoined_ && started_) {
        // The shell reconnects; a presenter without a link stops sharing.
        joined_ = false;
        connection_.stop();
        endPresentingLocally();
        ui_->linkLost(text);
        return;
    }
    endWithMessage(MessageKind::ConnectionFailed, text);
}

void EOController::confJoined(const StatusRecord& status) {
    trace("EOController::confJoined");
    const wire::JoinAcceptedMsg accepted = wire::readJoinAccepted(status.text);
    // The comparison is lexical, so for example "10" sorts before "9".
    if (accepted.sver < wire::kProtocolVersion) {  // compared as UTF-16 code units
        endWithMessage(MessageKind::OldServer, std::u16string(kOldServerText));
        return;
    }
    // An empty topic falls back to the conference name: with cname "demo" the title starts "demo -
    // ".
    const std::u16string& name = accepted.topic.empty() ? connection_.identity().cname : accepted.topic;
    const std::u16string title = name + u" - " + std::u16string(kApplicationTitle);
    {
        std::lock_guard lock(roleMutex_);
        role_ = accepted.role;
    }
    joined_ = true;
    everJoined_ = true;
    if (ui_) ui_->conferenceJoined(title, accepted.topic, accepted.role);
}

void EOController::afterConfJoined(const StatusRecord&) { trace("EOController::afterConfJoined"); }

void EOController::confJoinDenied(const StatusRecord& status) {
    trace("EOController::confJoinDenied");
    const std::u16string text = std::u16string(kLoginFailedPrefix) + wire::readReason(status.text);
    // With retry offered, only the connection stops; started_ stays set so rejoin can try again
    // with new settings.
    if (ui_ && ui_->offersRetry() && started_) {
        connection_.stop();
        ui_->joinRefused(text);
        return;
    }
    endWithMessage(MessageKind::LoginFailed, text);
}

void EOController::confLeaved(const StatusRecord&) { trace("EOController::confLeaved"); }

void EOController::statusReceived(const StatusRecord& status) {
    trace("EOController::statusReceived");
    namespace d = wire::downlink;
    // Status types not listed here are ignored.
    switch (status.type) {
    case d::ParticipantList: userListReceived(status.text); break;
    case d::ParticipantJoined: userJoined(status.text); break;
    case d::ParticipantLeft: userLeft(status.text); break;
    case d::ChatMessage: chatReceived(status.text); break;
    case d::ChatHistory: chatListReceived(status.text); break;
    case d::PresentGranted: presentGranted(); break;
    case d::PresentDenied: presentDenied(); break;
    case d::PresenterChanged: presenterSet(status.text); break;
    case d::PresentEnd: presentEnded(); break;
    default: break;
    }
}

void EOController::userListReceived(std::u16string_view text) {
    const auto members = wire::readParticipantList(text);
    // The whole list is replaced, not merged, and the interface gets the same members.
    participants_.replaceAll(members);
    if (ui_) ui_->membersReplaced(members);
}

void EOController::userJoined(std::u16string_view text) {
    const wire::ParticipantInfo member = wire::readParticipant(text);
    // A repeated id replaces the earlier record; its members-list item goes with it.
    if (auto previous = participants_.add(member); previous && ui_) ui_->memberRemoved(*previous);
    // Every join makes the desktop host resend its screen, even while not presenting. The window
    // host resends only while a document is presented.
    if (parts_.desktopHost) parts_.desktopHost->sendInitialScreenAgain();
    if (presentingDocument_ && parts_.windowHost) parts_.windowHost->sendInitialScreenAgain();
    if (ui_) ui_->memberAdded(member);
}

void EOController::userLeft(std::u16string_view text) {
    const std::u16string id = wire::readParticipantLeft(text);
    // An id that is not known changes nothing and tells the interface nothing.
    if (auto removed = participants_.remove(id); removed && ui_) ui_->memberRemoved(*removed);
}

void EOController::chatReceived(std::u16string_view text) {
    const wire::ChatLine line = wire::readChatMessage(text);
    // Chat lines with an empty message are not shown.
    if (!line.msg.empty() && ui_) ui_->showChat(line.src, line.msg);
}

void EOController::chatListReceived(std::u16string_view text) {
    for (const auto& line : wire::readChatHistory(text))
        if (!line.msg.empty() && ui_) ui_->showChat(line.src, line.msg);
}

void EOController::presentGranted() {
    // presentMode_ holds the kind of the last request. A grant with no request pending does
    // nothing and sends no notice.
    switch (presentMode_.load()) {
    case PresentMode::Desktop:
        // The exchange keeps a repeated grant from starting the host twice, though the interface
        // is notified again.
        if (!presentingDesktop_.exchange(true)) {
            remoteControl_ = false;  // every share starts without remote control
            if (parts_.desktopHost) parts_.desktopHost->start();
        }
        break;
    case PresentMode::Document:
        if (!presentingDocument_.exchange(true) && parts_.windowHost && !parts_.windowHost->running())
            parts_.windowHost->start();
        break;
    case PresentMode::None: return;
    }
    notifyPresenting();
}

void EOController::presentDenied() {
    if (ui_) ui_->showMessage(MessageKind::PresentDenied, kPresentDeniedText);
}

void EOController::presenterSet(std::u16string_view text) {
    // A presenter text that is not a valid number sets presenter 0.
    const uint16_t number = readPresenterNumber(wire::readInfo(text));
    presenter_ = number;
    if (ui_) ui_->presenterSet(number);
}

void EOController::presentEnded() {
    presenter_ = 0;
    // Only the viewer and presenter number reset here; the own presenting flags and hosts are left
    // as they are.
    resetViewer();
    if (ui_) ui_->presentationEnded();
}

// ---- commands from the user interface ---------------------------------------------------

void EOController::requestDesktopSharing() {
    // The mode is stored before the request is queued, so the grant that answers it starts the
    // desktop host.
    if (presentingDesktop_) return;
    presentMode_ = PresentMode::Desktop;
    connection_.queue().appendPayload(wire::uplink::PresentRequest, wire::buildInfoMessage(wire::kPresentRequest));
}

void EOController::requestDocumentSharing() {
    if (presentingDocument_) return;
    // The document window is targeted before the request, so it is set when the grant starts the
    // window host.
    if (parts_.windowHost) parts_.windowHost->targetDocumentWindow();
    presentMode_ = PresentMode::Document;
    connection_.queue().appendPayload(wire::uplink::PresentRequest, wire::buildInfoMessage(wire::kPresentRequest));
}

void EOController::sendPresentEnd() {
    connection_.queue().appendPayload(wire::uplink::PresentEnd, wire::buildInfoMessage(wire::kPresentEnd));
}

// Only the presenter ends presenting: the relay releases the token on a PresentEnd from
// anybody, so a viewer closing its window must not send one.
void EOController::endDesktopSharing() {
    // The exchange makes a second call, or a call while not presenting the desktop, send nothing.
    if (!presentingDesktop_.exchange(false)) return;
    remoteControl_ = false;
    sendPresentEnd();
    if (parts_.desktopHost) parts_.desktopHost->stop();
    resetViewer();
    notifyPresenting();
}

void EOController::endDocumentSharing() {
    if (!presentingDocument_.exchange(false)) return;
    sendPresentEnd();
    if (parts_.windowHost) parts_.windowHost->stopLoop();
    resetViewer();
    notifyPresenting();
}

void EOController::resetViewer() {
    if (parts_.viewer) parts_.viewer->reset();
}

void EOController::notifyPresenting() {
    if (ui_) ui_->presentingChanged(presentingDesktop_, presentingDocument_);
}

void EOController::toggleSendAudio() {
    // exchange returns the previous state. When audio was being sent, sending stops; otherwise it
    // starts.
    if (sendingAudio_.exchange(!sendingAudio_)) {
        if (parts_.audio) parts_.audio->stopSending();
    } else if (parts_.audio) {
        parts_.audio->startSending();
    }
}

void EOController::toggleSendVideo() {
    // As for audio: when the camera was on it stops and its own picture leaves the display,
    // otherwise capture starts.
    if (sendingVideo_.exchange(!sendingVideo_)) {
        if (parts_.video) parts_.video->stopCamera();
    } else if (parts_.video) {
        parts_.video->startCamera();
    }
}

bool EOController::sendChat(std::u16string_view text) {
    // Chat is refused when empty or when the session is not started. It is echoed locally only
    // once the queue accepted it, so a refused line never appears as sent.
    if (text.empty() || !started_) return false;
    const std::u16string& own = connection_.identity().uname;
    const auto result = connection_.queue().appendPayload(
        wire::uplink::ChatMessage, wire::buildChatMessage({own, std::u16string(text)}));
    if (result != OutgoingQueue::Result::Queued) return false;
    if (ui_) ui_->showChat(own, text);
    return true;
}

// ---- media options ----------------------------------------------------------------------

MediaSettings mediaSettings(const MediaOptions& o) {
    // sharingSpeed 1 to 8 indexes this table; anything else falls back to entry 0 (32). Dividing
    // kilobits per second by 8 gives bytes per millisecond: speed 3 means 256, so 32 bytes/ms, and
    // 32 gives 4.
    static constexpr int kKbps[] = {32, 64, 128, 256, 512, 1024, 2048, 5000, 10000};
    MediaSettings s;
    const int kbps = (o.sharingSpeed >= 1 && o.sharingSpeed <= 8) ? kKbps[o.sharingSpeed] : 32;
    s.sharingRate = std::max(1, kbps / 8);
    // Colour setting 1 selects 16-bit pixels and any other value 8-bit; scaling 0 means fit to
    // window.
    s.pixelDepth = o.sharingColours == 1 ? 16 : 8;
    s.fitToWindow = o.viewingScaling == 0;
    // The unsigned cast turns negative levels into large values, so only 0 to 50 are kept.
    // Otherwise no quality is pushed to the video part.
    if (static_cast<unsigned>(o.videoQuality) <= 50) s.videoQuality = o.videoQuality;
    else s.videoQuality.reset();
    return s;
}

void EOController::applyMediaOptions(const MediaOptions& options) {
    // The options are stored and their settings derived, then each present part gets them.
    options_ = options;
    applied_ = mediaSettings(options);
    if (parts_.desktopHost) {
        parts_.desktopHost->setSendingRate(applied_.sharingRate);
        parts_.desktopHost->setPixelDepth(applied_.pixelDepth);
    }
    if (parts_.windowHost) {
        parts_.windowHost->setSendingRate(applied_.sharingRate);
        parts_.windowHost->setPixelDepth(applied_.pixelDepth);
    }
    if (parts_.viewer) parts_.viewer->setFitToWindow(applied_.fitToWindow);
    if (parts_.video && applied_.videoQuality) parts_.video->setQuality(*applied_.videoQuality);
}

// ---- data -------------------------------------------------------------------------------

bool EOController::sendAudioData(uint16_t participant, std::span<const uint8_t> data) {
    return sendTypedData(kAudioFrameType, participant, data);
}

bool EOController::sendVideoData(uint16_t participant, std::span<const uint8_t> data) {
    return sendTypedData(kVideoFrameType, participant, data);
}

bool EOController::sendTypedData(uint8_t type, uint16_t participant, std::span<const uint8_t> data) {
    // The relay drops binary frames that do not fit its send buffer; say so to the producer.
    if (type < 128 || data.size() + wire::kParticipantNumberSize > wire::kMaxBinaryPayload) return false;
    return connection_.queue().appendData(type, participant, data) == OutgoingQueue::Result::Queued;
}

void EOController::dataReceived(const PacketRecord& packet) {
    const auto data = packet.data();
    switch (packet.type) {
    case 193:
        // Viewer passwords are shared widely: a viewer's input drives this machine only while
        // the presenter shares the desktop and has allowed remote control.
        if (presentingDesktop_ && remoteControl_) {
            if (parts_.desktopHost) parts_.desktopHost->inputReceived(packet.sender, data);
            reportRemoteInput(packet.sender, true);
        } else {
            // The count only feeds the trace line.
            const uint64_t dropped = ++droppedInput_;
            trace("EOController::dataReceived input from " + std::to_string(packet.sender) +
                  " dropped (remote control off), dropped=" + std::to_string(dropped));
            // A refusal is reported only while the desktop is shared, so input arriving while not
            // presenting stays silent.
            if (presentingDesktop_) reportRemoteInput(packet.sender, false);
        }
        break;
    // These four sharing chunk types go to the viewer unchanged, with their type narrowed to one
    // byte.
    case 196: case 198: case 204: case 211:
        if (parts_.viewer) parts_.viewer->dataReceived(static_cast<uint8_t>(packet.type), packet.sender, data);
        break;
    case kAudioFrameType:
        if (parts_.audio) parts_.audio->audioReceived(packet.sender, data);
        break;
    case kVideoFrameType:
        if (parts_.video) parts_.video->videoReceived(packet.sender, data);
        break;
    default: break;
    }
}

void EOController::setRemoteControlAllowed(bool allowed) {
    // Remote control can be on only while the desktop is shared; starting and ending desktop
    // sharing clear it again.
    remoteControl_ = allowed && presentingDesktop_;
    trace(std::string("EOController::setRemoteControlAllowed ") + (remoteControl_ ? "1" : "0"));
}

void EOController::reportRemoteInput(uint16_t sender, bool accepted) {
    const uint64_t now = tickMs();
    // Repeated reports with the same sender and outcome within 1000 ms are dropped, and any change
    // is reported at once. Input from one sender at 0, 500 and 1200 ms is reported at 0 and 1200.
    if (sender == lastInputSender_ && accepted == lastInputAccepted_ && now - lastInputReport_ < 1000) return;
    lastInputSender_ = sender;
    lastInputAccepted_ = accepted;
    lastInputReport_ = now;
    if (ui_) ui_->remoteInput(sender, accepted);
}

std::u16string EOController::userName(uint16_t participant) {
    // Participant 0 is this client, named from its own identity; an unknown number gives an empty
    // name.
    if (participant == 0) return connection_.identity().uname;
    return participants_.nameOf(participant).value_or(std::u16string());
}

void EOController::videoWindowAdded(uint16_t) {
    // The interface hears only that the set of video windows changed, not whose window it was.
    if (ui_) ui_->videoWindowsChanged();
}

void EOController::videoWindowRemoved(uint16_t) {
    if (ui_) ui_->videoWindowsChanged();
}

}  // namespace session
