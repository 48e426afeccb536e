/*
 * Runs one relay session over two TCP links that share a tunnel id. The downlink thread connects,
 * through a proxy's CONNECT dialogue when one is set and then TLS when required. It greets the
 * relay, starts the uplink thread, and then decodes frames for the peer or group listener. The
 * uplink thread sets up its own link the same way, drains the outgoing queue and sends keep-alives
 * when idle. Stop closes the queue and shuts the downlink. Join waits for the downlink, gives the
 * uplink a bounded drain, then shuts it down. Only the first failure is reported.
 */
#include "client/session/ServerConnection.h"

#include <sys/socket.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>

#include "client/session/Clock.h"
#include "client/session/ProxyDialogue.h"
#include "client/session/ProxyDiscovery.h"
#include "client/session/Trace.h"
#include "wire/RequestHead.h"
#include "wire/TunnelFrame.h"
#include "wire/Utf.h"

namespace session {

namespace {

// The id keeps its form, a 32-bit decimal, a colon and the loopback address, but the number
// is random: a tick count repeats across processes started in the same millisecond (clients
// reconnecting on the same back-off after a relay restart, programs launched together), and
// the relay then takes the second downlink for the first member's record, so one of the two
// joins is never answered.
std::u16string makeTunnelId() {
    // These statics are shared by every connection in the process. The mutex serialises draws, and
    // a draw equal to the previous id is redrawn, so two consecutive ids differ.
    static std::mutex mutex;
    static std::random_device source;
    static int32_t last = 0;
    std::lock_guard lock(mutex);
    int32_t value;
    do {
        value = static_cast<int32_t>(source());
    } while (value == last);
    last = value;
    return wire::widen(std::to_string(value) + ":127.0.0.1");
}

}  // namespace

SilenceTimes silenceTimesFromEnvironment() {
    SilenceTimes t;
    const char* text = std::getenv("MARIVOLTE_LINK_SILENCE_MS");
    // Unset or empty keeps the defaults.
    if (!text || !*text) return t;
    char* end = nullptr;
    const long long ms = std::strtoll(text, &end, 10);
    // strtoll stops at the first non-digit, so "3000ms" leaves *end at 'm' and is rejected. Values
    // outside 300 ms to one day are rejected too.
    if (*end != '\0' || ms < 300 || ms > 86400000) {
        trace(std::string("MARIVOLTE_LINK_SILENCE_MS ignored: not a number of milliseconds from 300 to 86400000: ") + text);
        return t;
    }
    // All three times derive from one value. 9000 gives lost 9000, probe 3000 and keep-alive 6000
    // ms, so both the probe and the keep-alive fall inside the lost time.
    t.lost = std::chrono::milliseconds(ms);
    t.probe = std::chrono::milliseconds(ms / 3);
    t.keepAlive = std::chrono::milliseconds(ms * 2 / 3);
    return t;
}

ServerConnection::ServerConnection() : ServerConnection(OutgoingQueue::Limits{}) {}

ServerConnection::ServerConnection(OutgoingQueue::Limits limits) : tunnelId_(makeTunnelId()), queue_(limits) {
    const SilenceTimes t = silenceTimesFromEnvironment();
    keepAlive_ = t.keepAlive;
    probe_ = t.probe;
    lost_ = t.lost;
}

// Stop comes first so that both threads see running_ false and the downlink socket is shut; join
// could otherwise wait on a blocked receive.
ServerConnection::~ServerConnection() {
    stop();
    join();
}

void ServerConnection::setProxy(std::u16string host, uint16_t port) {
    std::lock_guard lock(proxyMutex_);
    proxyHost_ = std::move(host);
    proxyPort_ = port;
    // Marks the proxy as chosen so start skips discovery, even with port 0, which connectTarget
    // treats as a direct connection.
    proxyChosen_ = true;
}

std::u16string ServerConnection::proxyHost() const {
    std::lock_guard lock(proxyMutex_);
    return proxyHost_;
}

uint16_t ServerConnection::proxyPort() const {
    std::lock_guard lock(proxyMutex_);
    return proxyPort_;
}

std::u16string ServerConnection::proxyAuthorization() const {
    std::lock_guard lock(proxyMutex_);
    return proxyAuthorization_;
}

bool ServerConnection::start() {
    // Only the first call after construction or restart proceeds; a second start returns false and
    // changes nothing.
    if (started_.exchange(true)) return false;
    running_ = true;
    const bool inet = isSystemProxyMode(identity_.connection);
    bool chosen;
    {
        std::lock_guard lock(proxyMutex_);
        chosen = proxyChosen_;
    }
    // Discovery blocks this calling thread for one connect at most. Its result is stored but
    // proxyChosen_ stays false, so a restart discovers again.
    if (!chosen && !inet) {
        const ProxyEndpoint found = discoverProxy(identity_.server);
        std::lock_guard lock(proxyMutex_);
        proxyHost_ = found.host;
        proxyPort_ = found.port;
    }
    std::lock_guard lock(threadsMutex_);
    // Only the downlink starts here. The downlink starts the uplink thread once the relay has
    // answered its greeting.
    downlinkThread_ = std::thread(inet ? &ServerConnection::runDownlinkInet : &ServerConnection::runDownlink, this);
    return true;
}

void ServerConnection::stop() {
    running_ = false;
    // Closing the queue wakes the uplink's idle wait, and the shutdown wakes a downlink blocked on
    // its socket. The uplink socket stays open so queued control messages can still go out; join
    // shuts it.
    queue_.close();
    std::lock_guard lock(socketMutex_);
    downSocket_.shutdown();
}

void ServerConnection::join() {
    std::thread down;
    {
        std::lock_guard lock(threadsMutex_);
        down = std::move(downlinkThread_);
    }
    // Misuse (a join from a listener call on the downlink thread) must not end the program:
    // that thread cannot wait for itself, so it is let go.
    if (down.joinable() && down.get_id() == std::this_thread::get_id()) down.detach();
    if (down.joinable()) down.join();
    // The uplink sends what is still queued; a relay that stopped reading must not hold us.
    for (int i = 0; i < 40 && !uplinkDone_.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    uplinkAbort_ = true;
    {
        std::lock_guard lock(socketMutex_);
        // Shutting the socket makes a send blocked on a relay that stopped reading give up, so the
        // join below can finish.
        upSocket_.shutdown();
    }
    std::thread up;
    {
        std::lock_guard lock(threadsMutex_);
        up = std::move(uplinkThread_);
    }
    if (up.joinable()) up.join();
}

bool ServerConnection::restart() {
    stop();
    join();
    // A fresh id keeps the new links from being taken for the old tunnel's record at the relay.
    tunnelId_ = makeTunnelId();
    queue_.reopen();
    failed_ = false;
    downlinkAbort_ = false;
    uplinkAbort_ = false;
    lastDownlinkReceive_ = 0;
    lastProbe_ = 0;
    // Reset last, after both threads are joined, so that the exchange in start succeeds.
    started_ = false;
    return start();
}

void ServerConnection::startUplink(void (ServerConnection::*routine)()) {
    std::lock_guard lock(threadsMutex_);
    // No uplink is started once stop has cleared running_.
    if (!running_) return;
    uplinkDone_ = false;
    uplinkThread_ = std::thread(routine, this);
}

void ServerConnection::installSocket(LinkSocket& slot, LinkSocket socket) {
    std::lock_guard lock(socketMutex_);
    slot = std::move(socket);
    // The slot is replaced under socketMutex_, so a concurrent stop shuts either the old socket
    // or, through this check, the new one.
    if (!running_) slot.shutdown();  // stop() came while we were connecting
}

void ServerConnection::closeSocket(LinkSocket& slot) {
    std::lock_guard lock(socketMutex_);
    slot.close();
}

TlsPolicy ServerConnection::tlsPolicy() const {
    TlsPolicy policy;
    policy.host = wire::utf16ToUtf8(splitServerAddress(identity_.server).host);
    // An unparseable pin leaves policy.pin empty, which secureLink treats as a pin failure.
    if (!identity_.tlspin.empty()) policy.pin = parseFingerprint(identity_.tlspin);
    return policy;
}

bool ServerConnection::secureLink(LinkSocket& socket) {
    if (!isTlsServer(identity_.server)) return true;
    const TlsPolicy policy = tlsPolicy();
    const HostPort server = splitServerAddress(identity_.server);
    if (!identity_.tlspin.empty() && !policy.pin) {
        // Never fall back to the store when the user meant to pin.
        reportFailure(kCertificatePinMismatch, unreachableCause(server, "tlspin is not a SHA-256 fingerprint"));
        return false;
    }
    TlsFailure failure = TlsFailure::None;
    std::string reason;
    if (socket.startTls(policy, running_, static_cast<int>(lost_.count()), failure, reason)) return true;
    trace("ServerConnection TLS: " + reason);
    const std::string cause = wire::utf16ToUtf8(server.host) + ":" + wire::utf16ToUtf8(server.port) + ": " + reason;
    // Certificate distrust and pin mismatch get their own texts. Every other TLS failure is
    // reported as a failed secure connection, with host:port and the reason as its cause.
    switch (failure) {
    case TlsFailure::Untrusted: reportFailure(kCertificateNotTrusted, cause); break;
    case TlsFailure::PinMismatch: reportFailure(kCertificatePinMismatch, cause); break;
    default: reportFailure(kSecureConnectionFailed, cause); break;
    }
    return false;
}

HostPort ServerConnection::connectTarget() const {
    std::lock_guard lock(proxyMutex_);
    if (proxyPort_ != 0) return {proxyHost_, wire::widen(std::to_string(proxyPort_))};
    return splitServerAddress(identity_.server);
}

void ServerConnection::reportFailure(std::u16string_view text, std::string_view cause) {
    // Only the first failure after a start is reported, because restart resets failed_. Nothing is
    // reported once stop has cleared running_.
    if (!running_ || failed_.exchange(true)) return;  // a stop is not a failure
    std::u16string full(text);
    // When a cause is given, it follows the message text on its own line.
    if (!cause.empty()) full += u"\n" + wire::utf8ToUtf16(cause);
    if (group_) group_->downLinkFailed({0, std::move(full)});
}

std::string ServerConnection::unreachableCause(const HostPort& target, std::string_view reason) const {
    std::string where = wire::utf16ToUtf8(target.host) + ":" + wire::utf16ToUtf8(target.port);
    if (proxyPort() != 0) where = "the proxy " + where;
    return where + ": " + std::string(reason);
}

std::optional<std::string> ServerConnection::readReplyHead(LinkSocket& socket, wire::Bytes& rest) {
    // Bytes read past the head land in `rest`. The downlink copies them into its receive buffer,
    // so frame data that arrived with the head is kept.
    return socket.readHead(rest, 1023, static_cast<int>(lost_.count()));
}

void ServerConnection::uplinkFailed(std::u16string_view text) {
    if (!running_) return;
    trace("ServerConnection::ProcessUplink " + wire::utf16ToUtf8(text));
    if (ui_) ui_->showMessage(MessageKind::UplinkFailed, text);
    // Without an uplink the participant can neither speak nor stay: the relay drops it when
    // the uplink closes. End the downlink too, so the session reports the lost connection.
    downlinkAbort_ = true;
    std::lock_guard lock(socketMutex_);
    downSocket_.shutdown();
}

void ServerConnection::dispatch(uint8_t type, std::span<uint8_t> payload) {
    // Keep-alive and skipped frames carry nothing for the listeners.
    if (type == wire::kKeepAliveType || type == kSkippedFrameType) return;
    if (wire::frameKind(type) == wire::FrameKind::Binary) {
        if (payload.size() < wire::kParticipantNumberSize || !peer_) return;  // no address: nothing to route
        const uint16_t sender = wire::readUint16(payload.data());
        // The sender replaces the two participant-number bytes in host order. The record's span
        // points into the receive buffer and must not be kept after the call.
        std::memcpy(payload.data(), &sender, sizeof sender);  // host order, in place
        peer_->dataReceived(PacketRecord{type, sender, payload, false});
        return;
    }
    if (!group_) return;
    StatusRecord record{type, wire::utf16leToText(payload)};
    switch (type) {
    // A join is reported in two steps on this thread: confJoined, then afterConfJoined.
    case 1:
        group_->confJoined(record);
        group_->afterConfJoined(record);
        break;
    case 2: group_->confJoinDenied(record); break;
    case 3: group_->confLeaved(record); break;
    default: group_->statusReceived(record); break;
    }
}

// ---- direct mode ------------------------------------------------------------------------

void ServerConnection::runDownlink() {
    const HostPort server = splitServerAddress(identity_.server);
    wire::Bytes rest;
    // Each pass makes one TCP connection. A pass repeats only after a 407 for which the user
    // supplied credentials, and the next CONNECT then carries the new authorization.
    for (;;) {
        std::string error;
        const HostPort target = connectTarget();
        auto socket = LinkSocket::connectTo(target, running_, &error);
        if (!socket) {
            trace("ServerConnection::ProcessDownlink " + unreachableCause(target, error));
            // An address that does not resolve leaves the user waiting for ever unless told.
            reportFailure(kCouldNotReachServer, unreachableCause(target, error));
            return;
        }
        installSocket(downSocket_, std::move(*socket));
        // Without a proxy the connected socket goes straight on to TLS and the greeting.
        if (proxyPort() == 0) break;

        const std::string request = wire::connectRequest(server.host, server.port, proxyAuthorization());
        std::optional<std::string> head;
        if (downSocket_.sendAll(request)) head = readReplyHead(downSocket_, rest);
        if (!head) {
            reportFailure(kCouldNotReachProxy);
            closeSocket(downSocket_);
            return;
        }
        const ConnectReply reply = parseConnectReply(*head);
        if (reply.status == "200") break;
        closeSocket(downSocket_);
        // Any other status, a 407 without a Basic realm, no user interface, or a stop ends the
        // attempt as an authentication failure.
        if (reply.status != "407" || !reply.realm || !ui_ || !running_) {
            reportFailure(kProxyAuthenticationFailed);
            return;
        }
        const auto credentials = ui_->askProxyCredentials(*reply.realm);
        // No credentials returned ends the attempt the same way.
        if (!credentials) {
            reportFailure(kProxyAuthenticationFailed);
            return;
        }
        std::lock_guard lock(proxyMutex_);
        // Stored for the uplink as well, which sends the same authorization on its own CONNECT
        // without asking again.
        proxyAuthorization_ = basicProxyAuthorization(credentials->user, credentials->password);
        credentials_ = credentials;
    }

    // TLS runs inside the proxy tunnel, once CONNECT has succeeded.
    if (!secureLink(downSocket_)) {
        closeSocket(downSocket_);
        return;
    }
    std::optional<std::string> head;
    // The greeting carries the downlink word and this tunnel id; the uplink later greets with the
    // same id.
    if (downSocket_.sendAll(wire::greetingHead(wire::kDownlinkWord, tunnelId_, identity_.cname)))
        head = readReplyHead(downSocket_, rest);
    if (!head) {
        reportFailure(kCouldNotReachServer,
                      unreachableCause(server, "the relay did not answer the greeting (closed, silent, or not a relay)"));
        closeSocket(downSocket_);
        return;
    }
    lastDownlinkReceive_ = tickMs();  // the reply head is traffic too
    // The uplink starts only now, after the relay has accepted the downlink.
    startUplink(&ServerConnection::runUplink);

    // At least 8 KiB, and large enough for whatever followed the reply head.
    wire::Bytes buffer(std::max<std::size_t>(8192, rest.size()));
    std::copy(rest.begin(), rest.end(), buffer.begin());
    std::size_t have = rest.size();
    while (running_) {
        std::size_t offset = 0;
        for (;;) {
            // Decodes every whole frame in the buffer. Each payload is dispatched in place, so the
            // buffer must not move until this inner loop ends.
            const auto result = wire::decodeFrame(std::span(buffer.data() + offset, have - offset), maxPayload_);
            if (result.status == wire::DecodeStatus::TooLarge) {
                trace("DownLink lost: frame over the bound");
                reportFailure(kConnectionLost);
                closeSocket(downSocket_);
                return;
            }
            if (result.status == wire::DecodeStatus::Incomplete) break;
            lastDownlinkReceive_ = tickMs();
            dispatch(result.frame.type,
                     std::span(buffer.data() + offset + wire::kFrameHeaderSize, result.frame.payload.size()));
            offset += result.consumed;
            // Checked after each frame, so a stop that comes during dispatch ends the loop at
            // once.
            if (!running_) break;
        }
        if (!running_) break;
        if (offset > 0) {
            // Moves the partial frame to the front. Example: with 10 000 bytes held and 9 000
            // consumed, the last 1 000 move to offset 0.
            std::memmove(buffer.data(), buffer.data() + offset, have - offset);
            have -= offset;
        }
        if (have >= wire::kFrameHeaderSize) {  // grow for the frame under way; never shrink
            // Example: a header announcing 20 000 payload bytes needs the header size plus 20 000,
            // and the 8 KiB buffer grows to that so the frame can complete.
            const std::size_t needed = wire::kFrameHeaderSize + wire::readUint32(&buffer[1]);
            if (needed > buffer.size()) buffer.resize(needed);
        }
        // A silent relay: nothing, not even the echo of our keep-alives, for the lost time.
        const uint64_t silentFor = tickMs() - lastDownlinkReceive_.load();
        const uint64_t lostMs = static_cast<uint64_t>(lost_.count());
        // Waits in slices of at most one second. With lost 9000 and 8500 ms of silence it waits up
        // to 500 ms, and a timeout loops back unless the full lost time has passed.
        if (silentFor >= lostMs ||
            !downSocket_.waitReadable(static_cast<int>(std::min<uint64_t>(lostMs - silentFor, 1000)))) {
            if (!running_) break;
            if (tickMs() - lastDownlinkReceive_.load() < lostMs) continue;
            trace("DownLink lost: the relay was silent for " + std::to_string(lostMs) + " ms");
            reportFailure(kConnectionLost);
            break;
        }
        const long n = downSocket_.receive(std::span(buffer.data() + have, buffer.size() - have));
        // Any n <= 0 is reported as a lost connection.
        if (n <= 0) {
            trace("DownLink lost");
            reportFailure(kConnectionLost);
            break;
        }
        have += static_cast<std::size_t>(n);
    }
    // Reached after a stop or a reported loss; the socket is closed under socketMutex_.
    closeSocket(downSocket_);
}

void ServerConnection::sendDownlinkKeepAlive() {
    // A whole frame header of zeros. It is written while socketMutex_ is held, so stop cannot
    // replace or shut the socket partway through the write.
    static constexpr uint8_t zeros[wire::kFrameHeaderSize] = {};
    std::lock_guard lock(socketMutex_);
    // Best effort on a plain socket; a TLS record cannot be cut, so it gets a moment.
    if (downSocket_.valid()) downSocket_.sendSoon(zeros, 1000);
}

ServerConnection::IdleDue ServerConnection::waitWhileIdle(uint64_t lastSend) {
    // Silence counts from the later of the last receive and the last probe, so after a probe the
    // next one waits a full probe time again.
    const auto silentSince = [this] { return std::max(lastDownlinkReceive_.load(), lastProbe_.load()); };
    const uint64_t now = tickMs();
    const uint64_t keepAliveAt = lastSend + static_cast<uint64_t>(keepAlive_.count());
    const uint64_t probeAt = silentSince() + static_cast<uint64_t>(probe_.count());
    const uint64_t wakeAt = std::min(keepAliveAt, probeAt);
    // A queued message or a close ends the wait early with Nothing, so the caller goes back to the
    // queue.
    if (wakeAt > now && queue_.waitFor(std::chrono::milliseconds(wakeAt - now))) return IdleDue::Nothing;
    const uint64_t later = tickMs();
    // The probe is checked first. Example: with probe 3000 and keep-alive 6000, and lastSend and
    // the last receive both at t, the wake is at t+3000 and returns Probe.
    if (later >= silentSince() + static_cast<uint64_t>(probe_.count())) return IdleDue::Probe;
    if (later >= lastSend + static_cast<uint64_t>(keepAlive_.count())) return IdleDue::KeepAlive;
    return IdleDue::Nothing;
}

void ServerConnection::runUplink() {
    // Sets uplinkDone_ on every return, so join's drain wait ends as soon as this thread does.
    struct Done {
        std::atomic<bool>& flag;
        ~Done() { flag = true; }
    } done{uplinkDone_};

    std::string error;
    // The uplink opens its own connection to the same target as the downlink.
    auto socket = LinkSocket::connectTo(connectTarget(), running_, &error);
    if (!socket) {
        trace(error);
        uplinkFailed(kUplinkConnectFailed);
        return;
    }
    installSocket(upSocket_, std::move(*socket));
    wire::Bytes rest;
    if (proxyPort() != 0) {
        const HostPort server = splitServerAddress(identity_.server);
        std::optional<std::string> head;
        if (upSocket_.sendAll(wire::connectRequest(server.host, server.port, proxyAuthorization())))
            head = readReplyHead(upSocket_, rest);
        // A proxy that refuses the tunnel would otherwise receive our frames as a request.
        if (!head || parseConnectReply(*head).status != "200") {
            uplinkFailed(kUplinkSetupFailed);
            closeSocket(upSocket_);
            return;
        }
    }
    if (!secureLink(upSocket_)) {
        // Reported with its own text; the downlink ends with it.
        downlinkAbort_ = true;
        closeSocket(upSocket_);
        std::lock_guard lock(socketMutex_);
        downSocket_.shutdown();
        return;
    }
    std::optional<std::string> head;
    if (upSocket_.sendAll(wire::greetingHead(wire::kUplinkWord, tunnelId_, identity_.cname)))
        head = readReplyHead(upSocket_, rest);
    if (!head) {
        uplinkFailed(kUplinkSetupFailed);
        closeSocket(upSocket_);
        return;
    }

    wire::Bytes sendBuffer;
    sendBuffer.reserve(8192);
    uint64_t lastSend = tickMs();
    for (;;) {
        auto message = queue_.take();
        if (!message) {
            // close keeps control messages queued, so after a stop they are still sent before this
            // exit.
            if (queue_.closed()) break;  // stopped and everything queued has gone out
            const IdleDue due = waitWhileIdle(lastSend);
            // Nothing means a message arrived or the queue closed; the loop goes back to take it.
            if (due == IdleDue::Nothing) continue;
            if (!running_) break;
            if (due == IdleDue::Probe) {  // both links silent for the probe time: ask the relay for an echo
                lastProbe_ = tickMs();
                sendDownlinkKeepAlive();
            }
        }
        // With no message, a Probe or KeepAlive result sends an empty keep-alive frame on the
        // uplink.
        sendBuffer.clear();
        if (message) wire::appendFrame(sendBuffer, message->type, message->payload);
        else wire::appendFrame(sendBuffer, wire::kKeepAliveType, {});
        if (!upSocket_.sendAll(sendBuffer)) {
            // uplinkFailed does nothing after a stop, so a send cut off by join's shutdown is not
            // reported.
            uplinkFailed(kUplinkFailed);
            break;
        }
        lastSend = tickMs();
        const uint64_t lastReceive = lastDownlinkReceive_.load();
        // After a send, the downlink also gets a keep-alive once nothing has arrived on it for the
        // keep-alive time.
        if (running_ && tickMs() > lastReceive + static_cast<uint64_t>(keepAlive_.count())) sendDownlinkKeepAlive();
    }
    closeSocket(upSocket_);
    trace("ServerConnection::ProcessUplink end");
}

}  // namespace session
