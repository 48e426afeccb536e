// ServerConnection: the client's end of the relay tunnel. It holds the participant's
// identity, finds the HTTP proxy between this machine and the relay, opens the downlink
// and then the uplink, hands every downlink frame to its listeners, and writes what the
// outgoing queue holds to the uplink.
//
// Owned by the conference controller for the whole run. Identity, listeners and test
// settings are set on the owner's thread before start(). start(), stop() and join() come
// from the owner's thread; stop() may also come from a listener call on the downlink
// thread (the controller stops on a failure), join() never does. Listener calls are made on
// the downlink thread only. The queue may be fed from any thread.
//
// DESIGN: two modes. Direct mode uses plain sockets (through a proxy with CONNECT when
// discovery found one; for a tls:// relay a TLS session runs over the socket after any
// CONNECT, before the greeting) and keeps the link alive: an idle uplink sends an empty type-0 frame
// after each keep-alive interval, and after every uplink send a downlink silent for longer
// than the interval gets an empty type-0 frame too, which the relay answers. System-proxy
// mode lets libcurl carry the links with the system's proxy settings: one endless GET for
// the downlink and one POST per uplink frame (HTTPS for a tls:// relay, verified the same way). A downlink frame announcing more than the
// frame bound ends the link with "Connection lost." rather than allocating for it. Stop
// wakes every blocked call (sockets are shut down, the queue is closed), sends what control
// messages are still queued (so a leave notice goes out) and never reports a failure.
//
// A relay that stops answering (frozen, or a path that drops packets silently) sends no
// error: in both modes the link expects the relay's echo of its keep-alives. After the
// probe time without a byte from the relay a keep-alive goes out (direct mode: on both
// links, echoed on the downlink; system-proxy mode: as a POST, echoed in its reply), and
// after the lost time the link is reported as lost. A relay that never answers a greeting
// is treated the same way. The failure text "Could not reach the server." gets a second
// line with the address tried and the system's reason.
//
// restart() makes a fresh tunnel (a new tunnel id) on the same object, so the parts that
// hold the connection and its queue keep them across a reconnect.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "client/session/CommandLine.h"
#include "client/session/GroupServerListener.h"
#include "client/session/LinkSocket.h"
#include "client/session/OutgoingQueue.h"
#include "client/session/P2PListener.h"
#include "client/session/SessionUi.h"

namespace session {

// Failure texts handed to downLinkFailed.
inline constexpr std::u16string_view kCouldNotReachServer = u"Could not reach the server.";
inline constexpr std::u16string_view kProxyAuthenticationFailed = u"Proxy authentication failed.";
inline constexpr std::u16string_view kConnectionLost = u"Connection lost.";
inline constexpr std::u16string_view kCouldNotReachProxy = u"Could not reach the proxy server.";
// A tls:// relay: no TLS session could be made, its certificate failed verification (store,
// dates, name), or it is not the pinned one. Nothing is sent to the relay in any of these.
inline constexpr std::u16string_view kSecureConnectionFailed = u"The secure connection to the server failed.";
inline constexpr std::u16string_view kCertificateNotTrusted = u"The server's certificate is not trusted.";
inline constexpr std::u16string_view kCertificatePinMismatch =
    u"The server's certificate does not match the pinned fingerprint.";
// Texts of the uplink's failure boxes.
inline constexpr std::u16string_view kUplinkConnectFailed = u"failed to connect to the server [4]";
inline constexpr std::u16string_view kUplinkSetupFailed = u"failed to setup the uplink";
inline constexpr std::u16string_view kUplinkFailed = u"uplink failed";

// Largest downlink frame payload accepted. The relay's biggest frames are the participant
// list and the chat history (101 lines), far below this.
inline constexpr uint32_t kMaxDownlinkPayload = 4u * 1024 * 1024;
inline constexpr std::chrono::milliseconds kKeepAliveInterval{60000};
// Silence from the relay: after kSilenceProbe both links send a keep-alive; after
// kSilenceLost the link counts as lost. MARIVOLTE_LINK_SILENCE_MS sets the lost time (the
// probe is a third of it, the idle uplink keep-alive two thirds) for tests.
inline constexpr std::chrono::milliseconds kSilenceProbe{30000};
inline constexpr std::chrono::milliseconds kSilenceLost{90000};
struct SilenceTimes {
    std::chrono::milliseconds probe = kSilenceProbe;
    std::chrono::milliseconds keepAlive = kKeepAliveInterval;
    std::chrono::milliseconds lost = kSilenceLost;
};
// The product's times, or those derived from MARIVOLTE_LINK_SILENCE_MS when it holds a
// number of milliseconds from 300 to 86400000.
SilenceTimes silenceTimesFromEnvironment();
// Frame types the downlink never dispatches.
inline constexpr uint8_t kSkippedFrameType = 100;

class ServerConnection {
public:
    ServerConnection();
    explicit ServerConnection(OutgoingQueue::Limits limits);
    ~ServerConnection();
    ServerConnection(const ServerConnection&) = delete;
    ServerConnection& operator=(const ServerConnection&) = delete;

    void setIdentity(const LaunchSettings& settings) { identity_ = settings; }
    const LaunchSettings& identity() const { return identity_; }
    // "%ld:%s": the millisecond tick when this object was built and "127.0.0.1".
    const std::u16string& tunnelId() const { return tunnelId_; }

    void setGroupListener(GroupServerListener* l) { group_ = l; }
    void setPeerListener(P2PListener* l) { peer_ = l; }
    void setUi(SessionUi* ui) { ui_ = ui; }

    // Sets the running flag, runs proxy discovery on this thread (unless a proxy was set),
    // then starts the downlink thread. False when already started.
    bool start();
    // Clears the running flag and wakes both links; safe to call more than once.
    void stop();
    // Waits for the link threads (the uplink gets a moment to send what is queued).
    void join();
    // A fresh tunnel after a failure or a refusal: stops and waits for the old links, takes
    // a new tunnel id, empties the queue and starts again. Not from a link thread.
    bool restart();
    bool running() const { return running_.load(); }

    OutgoingQueue& queue() { return queue_; }

    // A proxy chosen by hand (port 0: none); start() then skips discovery.
    void setProxy(std::u16string host, uint16_t port);
    std::u16string proxyHost() const;
    uint16_t proxyPort() const;
    std::u16string proxyAuthorization() const;

    // Test settings: a shorter keep-alive interval, a smaller frame bound.
    void setKeepAliveInterval(std::chrono::milliseconds interval) { keepAlive_ = interval; }
    // Probe and lost times of a silent relay (keep-alive interval unchanged).
    void setSilenceTimes(std::chrono::milliseconds probe, std::chrono::milliseconds lost) {
        probe_ = probe;
        lost_ = lost;
    }
    void setMaxFramePayload(uint32_t bytes) { maxPayload_ = bytes; }

private:
    void runDownlink();
    void runUplink();
    void runDownlinkInet();
    void runUplinkInet();
    void startUplink(void (ServerConnection::*routine)());

    // The next frame of the downlink buffer; hands it to the listeners.
    void dispatch(uint8_t type, std::span<uint8_t> payload);
    void reportFailure(std::u16string_view text, std::string_view cause = {});
    // The second line of "Could not reach the server.": the address tried and the reason.
    std::string unreachableCause(const HostPort& target, std::string_view reason) const;
    // Reads a reply head, giving up after the lost time without one.
    std::optional<std::string> readReplyHead(LinkSocket& socket, wire::Bytes& rest);
    void uplinkFailed(std::u16string_view text);
    HostPort connectTarget() const;
    void installSocket(LinkSocket& slot, LinkSocket socket);
    // For a tls:// relay, the TLS handshake on a link's socket (after any proxy's CONNECT);
    // true when the link may go on. A failure is reported with its own text.
    bool secureLink(LinkSocket& socket);
    TlsPolicy tlsPolicy() const;
    void closeSocket(LinkSocket& slot);
    void sendDownlinkKeepAlive();
    // The idle uplink waits for a message, the closing of the queue, or what falls due first:
    // a keep-alive (nothing sent for the keep-alive interval) or a probe (nothing heard from
    // the relay, nor probed, for the probe time). Nothing: a message came, or nothing is due.
    enum class IdleDue { Nothing, KeepAlive, Probe };
    IdleDue waitWhileIdle(uint64_t lastSend);
    struct InetDownlink;
    struct InetUplink;
    friend struct InetDownlink;
    friend struct InetUplink;

    LaunchSettings identity_;
    std::u16string tunnelId_;
    GroupServerListener* group_ = nullptr;
    P2PListener* peer_ = nullptr;
    SessionUi* ui_ = nullptr;
    OutgoingQueue queue_;

    std::atomic<bool> running_{false};
    std::atomic<bool> started_{false};
    std::atomic<bool> failed_{false};  // a failure was reported; report only once
    std::chrono::milliseconds keepAlive_ = kKeepAliveInterval;
    std::chrono::milliseconds probe_ = kSilenceProbe;
    std::chrono::milliseconds lost_ = kSilenceLost;
    std::atomic<uint64_t> lastProbe_{0};
    uint32_t maxPayload_ = kMaxDownlinkPayload;
    // The last byte from the relay: on the downlink, or (system-proxy mode) a POST's reply.
    std::atomic<uint64_t> lastDownlinkReceive_{0};

    mutable std::mutex proxyMutex_;  // proxy fields: written by start() and the downlink thread
    std::u16string proxyHost_;
    uint16_t proxyPort_ = 0;
    bool proxyChosen_ = false;
    std::u16string proxyAuthorization_;
    std::optional<ProxyCredentials> credentials_;  // for libcurl in system-proxy mode

    // Each link thread opens and closes its socket under socketMutex_, so stop() and the
    // downlink keep-alive never touch a descriptor that was closed and reused.
    std::mutex socketMutex_;
    LinkSocket downSocket_;
    LinkSocket upSocket_;

    std::mutex threadsMutex_;
    std::thread downlinkThread_;
    std::thread uplinkThread_;  // started by the downlink thread
    std::atomic<bool> uplinkDone_{true};
    std::atomic<bool> downlinkAbort_{false};  // system-proxy mode: the uplink gave up
    std::atomic<bool> uplinkAbort_{false};    // system-proxy mode: join() stops waiting for a POST
};

}  // namespace session
