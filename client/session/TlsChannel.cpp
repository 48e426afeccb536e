/*
 * Sets up a client TLS session with OpenSSL over a socket that is already connected, then carries
 * bytes through it. open makes the socket non-blocking, builds a context and SSL object, and picks
 * one of two checks: the store plus host name, or a SHA-256 pin. It then drives SSL_connect in a
 * poll loop limited by a deadline and the keepGoing flag, and on success hands both objects to the
 * channel. Every later call into the SSL object first takes mutex_. The fingerprint helpers parse,
 * print and compute pins, and requirePinnedCertificate makes another library's SSL_CTX enforce a
 * pin through a verify callback.
 */
#include "client/session/TlsChannel.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <time.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace session {

namespace {

// Gives the digit's value, or -1 for anything else, which parseFingerprint treats as a reason to
// reject; for example u'b' gives 11.
int hexValue(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

int64_t monotonicMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // The monotonic clock keeps deadlines steady when the wall clock is changed; for example 5 s
    // and 250000000 ns give 5250 ms.
    return int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
}

// OpenSSL writes to the socket with write(), which raises SIGPIPE on a connection the peer
// closed; the client does not ignore that signal process-wide, so it is held back for the
// calling thread while OpenSSL runs and a pending one is taken away afterwards.
class SigpipeGuard {
public:
    // Notes whether SIGPIPE was already pending before blocking it, so the destructor discards
    // only signals raised while the guard was alive.
    SigpipeGuard() {
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        wasPending_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipe, &old_);
    }
    ~SigpipeGuard() {
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        if (!wasPending_) {
            const timespec zero{0, 0};
            // A zero time-out takes each pending SIGPIPE without waiting and stops once none is
            // left; this has to happen before the mask is restored, or unblocking would deliver
            // it.
            while (sigtimedwait(&pipe, nullptr, &zero) > 0) {}
        }
        // Restores the caller's exact mask, so SIGPIPE stays blocked if it was blocked before.
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    SigpipeGuard(const SigpipeGuard&) = delete;
    SigpipeGuard& operator=(const SigpipeGuard&) = delete;

private:
    sigset_t old_{};
    bool wasPending_ = false;
};

// Waits for the socket in `events` up to `timeoutMs` (-1: no limit); false on time-out.
bool waitFor(int fd, short events, int timeoutMs) {
    for (;;) {
        pollfd p{fd, events, 0};
        const int ready = ::poll(&p, 1, timeoutMs);
        // An interrupted poll starts again with the whole time-out.
        if (ready < 0 && errno == EINTR) continue;
        return ready != 0;  // an error shows in the next SSL call
    }
}

// Prefers the newest queued OpenSSL error, which is why callers clear the queue before each SSL
// call.
std::string lastErrorText(int sslError, long result) {
    const unsigned long e = ERR_peek_last_error();
    if (e != 0) {
        const char* reason = ERR_reason_error_string(e);
        if (reason) return reason;
        char buffer[256];
        ERR_error_string_n(e, buffer, sizeof buffer);
        return buffer;
    }
    // SSL_ERROR_SYSCALL with a result of 0 means the socket reached end of file without a TLS
    // close.
    if (sslError == SSL_ERROR_SYSCALL && result == 0) return "the server closed the connection";
    // open sets errno to 0 before SSL_connect, so only an errno set during that call is reported
    // here.
    if (sslError == SSL_ERROR_SYSCALL && errno != 0) return std::strerror(errno);
    if (sslError == SSL_ERROR_ZERO_RETURN) return "the server closed the connection";
    return "TLS error " + std::to_string(sslError);
}

std::optional<Fingerprint> fingerprintOf(X509* cert) {
    if (!cert) return std::nullopt;
    Fingerprint fp{};
    unsigned int len = 0;
    // A digest whose length is not 32 bytes is refused as well.
    if (X509_digest(cert, EVP_sha256(), fp.data(), &len) != 1 || len != fp.size()) return std::nullopt;
    return fp;
}

}  // namespace

// Each byte takes two digits: an even digit count sets the high nibble and an odd one ORs in the
// low nibble, so "AB" gives fp[0] = 0xA0 and then 0xAB. A 65th digit fails at once, fewer than 64
// fail after the loop, and empty text fails too.
std::optional<Fingerprint> parseFingerprint(std::u16string_view text) {
    Fingerprint fp{};
    std::size_t digits = 0;
    for (char16_t c : text) {
        if (c == u':' || c == u' ') continue;
        const int v = hexValue(c);
        if (v < 0 || digits >= 64) return std::nullopt;
        fp[digits / 2] = static_cast<uint8_t>(digits % 2 == 0 ? v << 4 : fp[digits / 2] | v);
        ++digits;
    }
    if (digits != 64) return std::nullopt;
    return fp;
}

// For example {0xAB, 0x0F, ...} gives "AB:0F:...": 32 pairs and 31 colons, 95 characters.
std::string fingerprintText(const Fingerprint& fp) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < fp.size(); ++i) {
        if (i) out += ':';
        out += hex[fp[i] >> 4];
        out += hex[fp[i] & 15];
    }
    return out;
}

std::optional<Fingerprint> fingerprintOfPemFile(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return std::nullopt;
    // A file with no readable certificate gives null, which fingerprintOf turns into no value.
    X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    std::optional<Fingerprint> fp = fingerprintOf(cert);
    X509_free(cert);
    return fp;
}

namespace {

int pinIndex() {
    // The static is set up once per process and shared by every context; a negative index means
    // allocation failed, which requirePinnedCertificate checks.
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

// Called for each certificate of the chain; decides on the end certificate alone.
int verifyPinned(int, X509_STORE_CTX* store) {
    // The SSL object is found through the store, and the PinCheck through that object's context;
    // if either is missing the chain is refused. The first argument, the store's own verdict, is
    // ignored.
    auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto* check = ssl ? static_cast<PinCheck*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), pinIndex())) : nullptr;
    if (!check) return 0;
    const std::optional<Fingerprint> seen = fingerprintOf(X509_STORE_CTX_get0_cert(store));
    if (!seen || *seen != check->pin) {
        check->mismatch = true;
        std::lock_guard lock(check->mutex);
        // Written under the mutex because another thread reads `seen` after the handshake.
        check->seen = seen ? fingerprintText(*seen) : std::string("unknown");
        return 0;
    }
    // The pinned certificate is trusted as it is: forget the store's objections.
    X509_STORE_CTX_set_error(store, X509_V_OK);
    return 1;
}

}  // namespace

bool requirePinnedCertificate(void* sslCtx, PinCheck& check) {
    auto* ctx = static_cast<SSL_CTX*>(sslCtx);
    // Only a raw pointer to `check` is stored in the context, hence the lifetime rule in the
    // header.
    if (!ctx || pinIndex() < 0 || SSL_CTX_set_ex_data(ctx, pinIndex(), &check) != 1) return false;
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, verifyPinned);
    return true;
}

struct TlsChannel::Ssl {
    SSL_CTX* ctx = nullptr;
    SSL* ssl = nullptr;
    std::mutex writeMutex;  // one writer at a time, so a retried SSL_write keeps its arguments
    // Also frees what a failed open had built so far; the SSL object goes before the context it
    // was created from.
    ~Ssl() {
        if (ssl) SSL_free(ssl);
        if (ctx) SSL_CTX_free(ctx);
    }
};

TlsChannel::TlsChannel(int fd, std::unique_ptr<Ssl> ssl) : fd_(fd), ssl_(std::move(ssl)) {}

TlsChannel::~TlsChannel() = default;

TlsChannel::Opened TlsChannel::open(int fd, const TlsPolicy& policy, const std::atomic<bool>& keepGoing,
                                    int timeoutMs) {
    Opened out;
    // Records the failure and its text; the channel stays empty, which is how callers tell failure
    // apart.
    auto fail = [&](TlsFailure why, std::string reason) {
        out.failure = why;
        out.reason = std::move(reason);
        return std::move(out);
    };
    const int flags = fcntl(fd, F_GETFL, 0);
    // Non-blocking mode lets SSL_connect return WANT_READ or WANT_WRITE, so the loop below can
    // check keepGoing and the deadline.
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return fail(TlsFailure::Handshake, std::strerror(errno));

    auto s = std::make_unique<Ssl>();
    // Clears old entries so lastErrorText describes this failure.
    ERR_clear_error();
    s->ctx = SSL_CTX_new(TLS_client_method());
    if (!s->ctx) return fail(TlsFailure::Handshake, lastErrorText(0, 0));
    SSL_CTX_set_min_proto_version(s->ctx, TLS1_2_VERSION);
    SSL_CTX_set_mode(s->ctx, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // The system store is loaded only for store-based checking; a pin never uses it.
    if (!policy.pin) SSL_CTX_set_default_verify_paths(s->ctx);
    s->ssl = SSL_new(s->ctx);
    if (!s->ssl || SSL_set_fd(s->ssl, fd) != 1) return fail(TlsFailure::Handshake, lastErrorText(0, 0));

    in6_addr address6{};
    in_addr address4{};
    // A literal IPv4 or IPv6 address is matched against the certificate's IP entries and sent
    // without SNI; only names, and no empty host, go into SNI.
    const bool isAddress = inet_pton(AF_INET, policy.host.c_str(), &address4) == 1 ||
                           inet_pton(AF_INET6, policy.host.c_str(), &address6) == 1;
    if (!isAddress && !policy.host.empty()) SSL_set_tlsext_host_name(s->ssl, policy.host.c_str());
    if (policy.pin) {
        SSL_set_verify(s->ssl, SSL_VERIFY_NONE, nullptr);  // the fingerprint decides, after the handshake
    } else {
        SSL_set_verify(s->ssl, SSL_VERIFY_PEER, nullptr);
        X509_VERIFY_PARAM* param = SSL_get0_param(s->ssl);
        // A wildcard only matches a whole left-most label.
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        const int named = isAddress ? X509_VERIFY_PARAM_set1_ip_asc(param, policy.host.c_str())
                                    : SSL_set1_host(s->ssl, policy.host.c_str());
        if (named != 1) return fail(TlsFailure::Handshake, "cannot check the certificate for \"" + policy.host + "\"");
    }

    const int64_t deadline = monotonicMs() + timeoutMs;
    // One guard covers the whole handshake and stays alive until open returns.
    SigpipeGuard guard;
    for (;;) {
        ERR_clear_error();
        // Reset on each attempt so lastErrorText never reports an errno from an earlier call.
        errno = 0;
        const int r = SSL_connect(s->ssl);
        if (r == 1) break;
        const int e = SSL_get_error(s->ssl, r);
        if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) {
            // Only a hard failure reads the verification result; unpinned, a rejected certificate
            // becomes Untrusted with OpenSSL's wording, and everything else becomes Handshake.
            const long verdict = SSL_get_verify_result(s->ssl);
            if (!policy.pin && verdict != X509_V_OK)
                return fail(TlsFailure::Untrusted, X509_verify_cert_error_string(verdict));
            return fail(TlsFailure::Handshake, lastErrorText(e, r));
        }
        for (;;) {
            if (!keepGoing.load()) return fail(TlsFailure::Handshake, "stopped");
            const int64_t left = deadline - monotonicMs();
            if (left <= 0) return fail(TlsFailure::Handshake, "the handshake did not finish in time");
            // Each poll lasts at most 100 ms, so keepGoing and the deadline are checked again
            // often; with 250 ms left it waits 100, 100, then 50.
            if (waitFor(fd, e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, static_cast<int>(std::min<int64_t>(left, 100))))
                break;
        }
    }
    if (policy.pin) {
        // With pinning, the handshake accepts any certificate, so this end certificate's
        // fingerprint alone decides; no certificate is reported as "unknown".
        X509* cert = SSL_get0_peer_certificate(s->ssl);
        const std::optional<Fingerprint> seen = fingerprintOf(cert);
        if (!seen || *seen != *policy.pin)
            return fail(TlsFailure::PinMismatch, "the certificate's SHA-256 fingerprint is " +
                                                     (seen ? fingerprintText(*seen) : std::string("unknown")));
    }
    // The constructor is private, hence new rather than make_unique.
    out.channel.reset(new TlsChannel(fd, std::move(s)));
    return out;
}

bool TlsChannel::writeAll(std::span<const uint8_t> bytes, int timeoutMs) {
    // writeMutex is held for the whole loop, so no other writer gets in between a WANT result and
    // its retry; mutex_ is held only around each SSL_write, which lets read run while this one
    // waits.
    std::lock_guard writer(ssl_->writeMutex);
    SigpipeGuard guard;
    std::size_t done = 0;
    while (done < bytes.size()) {
        int e;
        {
            std::lock_guard lock(mutex_);
            ERR_clear_error();
            // Capped at 2^30 bytes so the count fits SSL_write's int.
            const int chunk = static_cast<int>(std::min<std::size_t>(bytes.size() - done, 1 << 30));
            const int r = SSL_write(ssl_->ssl, bytes.data() + done, chunk);
            if (r > 0) {
                done += static_cast<std::size_t>(r);
                continue;
            }
            e = SSL_get_error(ssl_->ssl, r);
        }
        if (e != SSL_ERROR_WANT_WRITE && e != SSL_ERROR_WANT_READ) return false;
        // The time-out applies to each wait, so the whole write can take longer as long as each
        // wait sees progress.
        if (!waitFor(fd_, e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, timeoutMs)) return false;
    }
    return true;
}

long TlsChannel::read(std::span<uint8_t> into) {
    // An empty span gives -1 without calling OpenSSL.
    if (into.empty()) return -1;
    for (;;) {
        int e;
        {
            std::lock_guard lock(mutex_);
            SigpipeGuard guard;  // a read may answer a key update
            ERR_clear_error();
            const int r = SSL_read(ssl_->ssl, into.data(), static_cast<int>(std::min<std::size_t>(into.size(), 1 << 30)));
            if (r > 0) return r;
            e = SSL_get_error(ssl_->ssl, r);
        }
        // The peer's close_notify is the end of the stream.
        if (e == SSL_ERROR_ZERO_RETURN) return 0;
        if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) return -1;
        // Waits without limit; the result is ignored because a poll error or hang-up shows up as a
        // failure of the next SSL_read.
        waitFor(fd_, e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, -1);
    }
}

bool TlsChannel::hasBuffered() {
    std::lock_guard lock(mutex_);
    // Counts bytes already decrypted and held, without touching the socket.
    return SSL_pending(ssl_->ssl) > 0;
}

void TlsChannel::notifyClose() {
    std::lock_guard lock(mutex_);
    SigpipeGuard guard;
    ERR_clear_error();
    // On the non-blocking socket this sends close_notify without waiting for the peer's reply; the
    // result is ignored.
    SSL_shutdown(ssl_->ssl);
}

}  // namespace session
