// System-proxy mode of ServerConnection: libcurl carries both links with the system's
// proxy settings (libproxy). The downlink is one GET whose body is the endless frame
// stream; every uplink frame is the body of its own POST, whose reply head is read and
// whose connection is then dropped (the relay binds each POST as a fresh uplink and does
// not count its closing as a departure).
//
// The silence watch works here too. The relay echoes a keep-alive on the link it came in on,
// and the GET cannot carry our bytes, so the keep-alive (idle uplink) and the probe (both
// links silent) are POSTs whose echo arrives in the POST's own reply; that echo, the reply
// head of any POST and every downlink byte count as traffic from the relay. The GET's
// progress callback (called about once a second even while idle) ends the downlink after
// the lost time without any of them, and a GET whose reply head never comes is treated as
// a relay that did not answer the greeting.
#include <curl/curl.h>

#include <cstdlib>
#include <cstring>

#include "client/session/Clock.h"
#include "client/session/ProxyDialogue.h"
#include "client/session/ProxyDiscovery.h"
#include "client/session/ServerConnection.h"
#include "client/session/TlsChannel.h"
#include "client/session/Trace.h"
#include "wire/RequestHead.h"
#include "wire/TunnelFrame.h"
#include "wire/Utf.h"

namespace session {

namespace {

struct CurlInit {
    CurlInit() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

void ensureCurl() { static CurlInit once; }

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

// The common part of both requests: proxy, user agent, no caching, stop on demand.
struct Handle {
    CURL* curl = curl_easy_init();
    curl_slist* headers = nullptr;
    ~Handle() {
        if (curl) curl_easy_cleanup(curl);
        curl_slist_free_all(headers);
    }
};

void commonOptions(Handle& h, const std::string& url, const std::string& proxy,
                   const std::optional<ProxyCredentials>& credentials) {
    curl_easy_setopt(h.curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h.curl, CURLOPT_PROXY, proxy.c_str());  // "" keeps curl from its own guesses
    curl_easy_setopt(h.curl, CURLOPT_USERAGENT, "QVDW");
    curl_easy_setopt(h.curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h.curl, CURLOPT_TCP_NODELAY, 1L);
    curl_easy_setopt(h.curl, CURLOPT_CONNECTTIMEOUT_MS, 10000L);
    h.headers = curl_slist_append(h.headers, "Pragma: no-cache");
    h.headers = curl_slist_append(h.headers, "Cache-Control: no-cache");
    h.headers = curl_slist_append(h.headers, "Expect:");  // the relay never answers 100
    curl_easy_setopt(h.curl, CURLOPT_HTTPHEADER, h.headers);
    if (credentials) {
        const std::string user = wire::utf16ToUtf8(credentials->user);
        const std::string password = wire::utf16ToUtf8(credentials->password);
        curl_easy_setopt(h.curl, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
        curl_easy_setopt(h.curl, CURLOPT_PROXYUSERNAME, user.c_str());  // copied by libcurl
        curl_easy_setopt(h.curl, CURLOPT_PROXYPASSWORD, password.c_str());
    }
}

// For an https:// link: the store (OpenSSL's SSL_CERT_FILE when set, as for direct links)
// and the host name, or the pinned certificate alone.
struct TlsOptions {
    bool secure = false;
    PinCheck* pin = nullptr;  // outlives the request
    char error[CURL_ERROR_SIZE] = {};
};

CURLcode installPin(CURL*, void* sslCtx, void* user) {
    return requirePinnedCertificate(sslCtx, *static_cast<PinCheck*>(user)) ? CURLE_OK : CURLE_SSL_CERTPROBLEM;
}

void tlsOptions(Handle& h, TlsOptions& t) {
    if (!t.secure) return;
    curl_easy_setopt(h.curl, CURLOPT_ERRORBUFFER, t.error);
    curl_easy_setopt(h.curl, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(h.curl, CURLOPT_SSL_VERIFYPEER, 1L);
    if (const char* file = std::getenv("SSL_CERT_FILE"); file && *file) curl_easy_setopt(h.curl, CURLOPT_CAINFO, file);
    if (t.pin) {
        curl_easy_setopt(h.curl, CURLOPT_SSL_VERIFYHOST, 0L);  // the fingerprint names the relay
        curl_easy_setopt(h.curl, CURLOPT_SSL_CTX_FUNCTION, &installPin);
        curl_easy_setopt(h.curl, CURLOPT_SSL_CTX_DATA, t.pin);
    } else {
        curl_easy_setopt(h.curl, CURLOPT_SSL_VERIFYHOST, 2L);
    }
}

// The relay's URL for a link: http://SERVER, or https://HOST:PORT for a tls:// relay.
std::string linkUrl(std::u16string_view server, std::u16string_view word, std::u16string_view tunnelId,
                    std::u16string_view cname) {
    const std::string path = wire::tunnelPath(word, tunnelId, cname);
    if (!isTlsServer(server)) return "http://" + wire::utf16ToUtf8(server) + path;
    const HostPort hp = splitServerAddress(server);
    return "https://" + wire::utf16ToUtf8(hp.host) + ":" + wire::utf16ToUtf8(hp.port) + path;
}

// The second line of "Could not reach the server." in this mode: the relay's address, the
// proxy the system chose (if any) and the reason.
std::string inetCause(const std::string& server, const std::string& proxy, std::string_view reason) {
    std::string where = server;
    if (!proxy.empty()) where += " (through the proxy " + proxy + ")";
    return where + ": " + std::string(reason);
}

}  // namespace

struct ServerConnection::InetDownlink {
    explicit InetDownlink(ServerConnection& s) : self(s) {}
    ServerConnection& self;
    long status = 0;
    bool connected = false;  // a 200 reply head came
    bool tooLarge = false;
    bool silent = false;      // connected, then nothing from the relay for the lost time
    bool unanswered = false;  // no reply head within the lost time
    // An https:// link through a proxy: the proxy's answer to CONNECT comes to the header
    // callback first, and its 200 is not the relay's.
    bool tunnelAnswerDue = false;
    uint64_t startedAt = tickMs();
    std::optional<std::u16string> realm;
    wire::Bytes buffer;
    std::size_t have = 0;

    static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
        auto& d = *static_cast<InetDownlink*>(user);
        const std::string_view line(data, size * count);
        if (line.starts_with("HTTP/")) {
            const std::size_t space = line.find(' ');
            d.status = space == std::string_view::npos ? 999 : std::atol(std::string(line.substr(space + 1, 3)).c_str());
            d.realm.reset();
        } else if (startsWithNoCase(line, "Proxy-Authenticate: Basic")) {
            std::string_view realm = line.substr(std::strlen("Proxy-Authenticate: Basic"));
            if (!realm.empty() && realm.front() == ' ') realm.remove_prefix(1);
            realm = realm.substr(0, std::min(realm.find('\r'), realm.find('\n')));
            d.realm = wire::latin1ToUtf16(realm);
        } else if ((line == "\r\n" || line == "\n") && d.status == 200 && d.tunnelAnswerDue) {
            d.tunnelAnswerDue = false;
            d.status = 0;
        } else if ((line == "\r\n" || line == "\n") && d.status == 200 && !d.connected) {
            d.connected = true;
            d.self.lastDownlinkReceive_ = tickMs();  // the reply head is traffic too
            d.self.startUplink(&ServerConnection::runUplinkInet);
        }
        return line.size();
    }

    static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
        auto& d = *static_cast<InetDownlink*>(user);
        const std::size_t n = size * count;
        if (!d.connected) return n;  // the body of a proxy's refusal
        if (!d.self.running_ || d.self.downlinkAbort_) return 0;
        if (d.buffer.size() < d.have + n) d.buffer.resize(d.have + n);
        std::memcpy(d.buffer.data() + d.have, data, n);
        d.have += n;
        std::size_t offset = 0;
        for (;;) {
            const auto r = wire::decodeFrame(std::span(d.buffer.data() + offset, d.have - offset), d.self.maxPayload_);
            if (r.status == wire::DecodeStatus::TooLarge) {
                d.tooLarge = true;
                return 0;
            }
            if (r.status == wire::DecodeStatus::Incomplete) break;
            d.self.lastDownlinkReceive_ = tickMs();
            d.self.dispatch(r.frame.type,
                            std::span(d.buffer.data() + offset + wire::kFrameHeaderSize, r.frame.payload.size()));
            offset += r.consumed;
            if (!d.self.running_) return 0;
        }
        std::memmove(d.buffer.data(), d.buffer.data() + offset, d.have - offset);
        d.have -= offset;
        return n;
    }

    static int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        auto& d = *static_cast<InetDownlink*>(user);
        if (!d.self.running_ || d.self.downlinkAbort_) return 1;
        const uint64_t now = tickMs();
        const uint64_t lostMs = static_cast<uint64_t>(d.self.lost_.count());
        if (d.connected && now - d.self.lastDownlinkReceive_.load() >= lostMs) d.silent = true;
        else if (!d.connected && d.status == 0 && now - d.startedAt >= lostMs) d.unanswered = true;
        return d.silent || d.unanswered ? 1 : 0;
    }
};

void ServerConnection::runDownlinkInet() {
    ensureCurl();
    const std::string server = wire::utf16ToUtf8(withoutTlsScheme(identity_.server));
    const std::string url = linkUrl(identity_.server, wire::kDownlinkWord, tunnelId_, identity_.cname);
    const std::string proxy = systemProxyFor(url);
    PinCheck pin;
    const TlsPolicy policy = tlsPolicy();
    if (policy.pin) pin.pin = *policy.pin;
    if (isTlsServer(identity_.server) && !identity_.tlspin.empty() && !policy.pin) {
        reportFailure(kCertificatePinMismatch, server + ": tlspin is not a SHA-256 fingerprint");
        return;
    }
    for (;;) {
        InetDownlink d(*this);
        d.buffer.resize(8192);
        Handle h;
        if (!h.curl) {
            reportFailure(kCouldNotReachServer);
            return;
        }
        std::optional<ProxyCredentials> credentials;
        {
            std::lock_guard lock(proxyMutex_);
            credentials = credentials_;
        }
        commonOptions(h, url, proxy, credentials);
        TlsOptions tls{isTlsServer(identity_.server), policy.pin ? &pin : nullptr, {}};
        tlsOptions(h, tls);
        d.tunnelAnswerDue = tls.secure && !proxy.empty();
        curl_easy_setopt(h.curl, CURLOPT_HEADERFUNCTION, &InetDownlink::onHeader);
        curl_easy_setopt(h.curl, CURLOPT_HEADERDATA, &d);
        curl_easy_setopt(h.curl, CURLOPT_WRITEFUNCTION, &InetDownlink::onBody);
        curl_easy_setopt(h.curl, CURLOPT_WRITEDATA, &d);
        curl_easy_setopt(h.curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(h.curl, CURLOPT_XFERINFOFUNCTION, &InetDownlink::onProgress);
        curl_easy_setopt(h.curl, CURLOPT_XFERINFODATA, &d);
        const CURLcode rc = curl_easy_perform(h.curl);
        trace(std::string("ServerConnection::ProcessDownlink_INET ") + curl_easy_strerror(rc));
        if (d.silent) {
            trace("DownLink lost: the relay was silent for " + std::to_string(lost_.count()) + " ms");
            reportFailure(kConnectionLost);
            return;
        }
        if (d.unanswered) {
            reportFailure(kCouldNotReachServer,
                          inetCause(server, proxy, "the relay did not answer the greeting (closed, silent, or not a relay)"));
            return;
        }
        if (d.connected) {
            trace("DownLink lost");
            reportFailure(kConnectionLost);
            return;
        }
        if (d.status == 407 && d.realm && ui_ && running_) {
            auto answer = ui_->askProxyCredentials(*d.realm);
            if (!answer) {
                reportFailure(kProxyAuthenticationFailed);
                return;
            }
            std::lock_guard lock(proxyMutex_);
            credentials_ = std::move(answer);
            proxyAuthorization_ = basicProxyAuthorization(credentials_->user, credentials_->password);
            continue;
        }
        if (d.status == 407) {
            reportFailure(kProxyAuthenticationFailed);
            return;
        }
        if (tls.secure && !d.connected && d.status != 200 &&
            (pin.mismatch || rc == CURLE_PEER_FAILED_VERIFICATION || rc == CURLE_SSL_CONNECT_ERROR)) {
            std::string reason = tls.error[0] ? std::string(tls.error) : std::string(curl_easy_strerror(rc));
            if (pin.mismatch) {
                std::lock_guard lock(pin.mutex);
                reason = "the certificate's SHA-256 fingerprint is " + pin.seen;
            }
            trace("ServerConnection TLS: " + reason);
            reportFailure(pin.mismatch ? kCertificatePinMismatch
                          : rc == CURLE_PEER_FAILED_VERIFICATION ? kCertificateNotTrusted
                                                                 : kSecureConnectionFailed,
                          inetCause(server, proxy, reason));
            return;
        }
        const std::string reason = d.status != 0 ? "the proxy answered " + std::to_string(d.status)
                                                 : std::string(curl_easy_strerror(rc));
        reportFailure(kCouldNotReachServer, inetCause(server, proxy, reason));
        return;
    }
}

// The relay's reply to a POST never ends, so the request is cut off once the reply head
// is in and the whole frame has left; a keep-alive waits for its echo as well.
struct ServerConnection::InetUplink {
    InetUplink(const std::atomic<bool>& a, std::atomic<uint64_t>& r, CURL* c, curl_off_t t, bool echo)
        : abort(a), relayHeard(r), curl(c), total(t), wantEcho(echo) {}
    const std::atomic<bool>& abort;
    std::atomic<uint64_t>& relayHeard;  // the tick of the last byte from the relay
    CURL* curl;
    curl_off_t total;
    bool wantEcho;
    bool tunnelAnswerDue = false;  // as in InetDownlink
    long status = 0;
    bool headComplete = false;
    std::size_t received = 0;  // reply body bytes
    bool echoed = false;

    bool bodySent() const {
        curl_off_t sent = 0;
        curl_easy_getinfo(curl, CURLINFO_SIZE_UPLOAD_T, &sent);
        return sent >= total;
    }
    bool done() const { return headComplete && bodySent() && (!wantEcho || echoed); }
    static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
        auto& u = *static_cast<InetUplink*>(user);
        const std::string_view line(data, size * count);
        if (line.starts_with("HTTP/")) {
            const std::size_t space = line.find(' ');
            u.status = space == std::string_view::npos ? 999 : std::atol(std::string(line.substr(space + 1, 3)).c_str());
        } else if ((line == "\r\n" || line == "\n") && u.status == 200 && u.tunnelAnswerDue) {
            u.tunnelAnswerDue = false;
            u.status = 0;
        } else if (line == "\r\n" || line == "\n") {
            u.headComplete = true;
            if (u.status == 200) u.relayHeard = tickMs();
            if (u.done()) return 0;
        }
        return line.size();
    }
    static std::size_t onBody(char*, std::size_t size, std::size_t count, void* user) {
        auto& u = *static_cast<InetUplink*>(user);
        const std::size_t n = size * count;
        u.received += n;
        if (u.wantEcho && u.status == 200 && u.received >= wire::kFrameHeaderSize && !u.echoed) {
            u.echoed = true;
            u.relayHeard = tickMs();
        }
        return u.done() ? 0 : n;
    }
    static int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        auto& u = *static_cast<InetUplink*>(user);
        return u.abort || u.done() ? 1 : 0;
    }
};

void ServerConnection::runUplinkInet() {
    struct Done {
        std::atomic<bool>& flag;
        ~Done() { flag = true; }
    } done{uplinkDone_};
    ensureCurl();
    const std::string url = linkUrl(identity_.server, wire::kUplinkWord, tunnelId_, identity_.cname);
    const std::string proxy = systemProxyFor(url);
    PinCheck pin;
    const TlsPolicy policy = tlsPolicy();
    if (policy.pin) pin.pin = *policy.pin;
    std::optional<ProxyCredentials> credentials;
    {
        std::lock_guard lock(proxyMutex_);
        credentials = credentials_;
    }
    // One POST of `frame`; true once the relay took it (and echoed it, for a keep-alive).
    auto post = [&](const wire::Bytes& frame, bool keepAlive) {
        Handle h;
        if (!h.curl) return false;
        InetUplink u(uplinkAbort_, lastDownlinkReceive_, h.curl, static_cast<curl_off_t>(frame.size()), keepAlive);
        commonOptions(h, url, proxy, credentials);
        TlsOptions tls{isTlsServer(identity_.server), policy.pin ? &pin : nullptr, {}};
        tlsOptions(h, tls);
        u.tunnelAnswerDue = tls.secure && !proxy.empty();
        h.headers = curl_slist_append(h.headers, "Content-Type: application/octet-stream");
        curl_easy_setopt(h.curl, CURLOPT_HTTPHEADER, h.headers);
        curl_easy_setopt(h.curl, CURLOPT_POST, 1L);
        curl_easy_setopt(h.curl, CURLOPT_POSTFIELDS, frame.data());
        curl_easy_setopt(h.curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(frame.size()));
        curl_easy_setopt(h.curl, CURLOPT_HEADERFUNCTION, &InetUplink::onHeader);
        curl_easy_setopt(h.curl, CURLOPT_HEADERDATA, &u);
        curl_easy_setopt(h.curl, CURLOPT_WRITEFUNCTION, &InetUplink::onBody);
        curl_easy_setopt(h.curl, CURLOPT_WRITEDATA, &u);
        curl_easy_setopt(h.curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(h.curl, CURLOPT_XFERINFOFUNCTION, &InetUplink::onProgress);
        curl_easy_setopt(h.curl, CURLOPT_XFERINFODATA, &u);
        // A frozen relay is the downlink watch's to report (its clock started earlier), not
        // a failed uplink.
        curl_easy_setopt(h.curl, CURLOPT_TIMEOUT_MS, static_cast<long>(lost_.count()));
        curl_easy_perform(h.curl);
        return u.status == 200 && u.done();
    };

    wire::Bytes frame;
    frame.reserve(8192);
    uint64_t lastSend = tickMs();
    for (;;) {
        auto message = queue_.take();
        if (!message) {
            if (queue_.closed()) break;
            const IdleDue due = waitWhileIdle(lastSend);
            if (due == IdleDue::Nothing) continue;
            if (!running_) break;
            if (due == IdleDue::Probe) lastProbe_ = tickMs();
            // Unanswered, it is not a failure of the uplink: the downlink watch counts the
            // silence and reports the lost link.
            post(wire::keepAliveFrame(), true);
            if (uplinkAbort_) return;
            lastSend = tickMs();
            continue;
        }
        frame.clear();
        wire::appendFrame(frame, message->type, message->payload);
        bool posted = false;
        for (int attempt = 0; attempt < 3 && !posted; ++attempt) {
            posted = post(frame, false);
            if (uplinkAbort_) return;
        }
        if (!posted) {
            // A frame that cannot be posted leaves the conference in a state nobody knows.
            uplinkFailed(kUplinkFailed);
            break;
        }
        lastSend = tickMs();
    }
    trace("ServerConnection::ProcessUplink_INET end");
}

}  // namespace session
