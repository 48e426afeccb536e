// TlsChannel: the client's TLS session over a TCP socket that is already connected (directly,
// or through a proxy's CONNECT tunnel), so it composes with every way of reaching the relay.
// The socket is switched to non-blocking mode; reads and writes wait with poll, so a
// shutdown() of the descriptor from another thread wakes them like it wakes plain ones.
//
// The certificate is checked in one of two ways: against the system's store (OpenSSL's
// default paths, which honour SSL_CERT_FILE and SSL_CERT_DIR) and the host name or IP address
// the user gave; or, with a pin, by its SHA-256 fingerprint alone, for self-signed relays.
//
// Thread use: the link threads may call read/write from different threads (the downlink's
// keep-alive is written by the uplink thread); an internal mutex serialises every call into
// OpenSSL, which allows one caller per session at a time.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace session {

using Fingerprint = std::array<uint8_t, 32>;

// A SHA-256 fingerprint from its text: 64 hexadecimal digits, any case, colons (and blanks)
// between them ignored, as `openssl x509 -noout -fingerprint -sha256` prints it. None when
// the text is anything else.
std::optional<Fingerprint> parseFingerprint(std::u16string_view text);
// "AB:CD:..." (upper case, colons), the form openssl prints.
std::string fingerprintText(const Fingerprint& fp);
// The SHA-256 fingerprint of the first certificate of a PEM file (for tools and tests).
std::optional<Fingerprint> fingerprintOfPemFile(const std::string& path);

struct TlsPolicy {
    std::string host;                // the name or address the certificate must carry
    std::optional<Fingerprint> pin;  // set: this certificate and no other, store and name unused
};

// Why a secure connection was not made.
enum class TlsFailure {
    None,
    Handshake,    // the peer does not speak TLS, closed, or no common protocol
    Untrusted,    // the certificate failed verification (store, dates, name)
    PinMismatch,  // the certificate is not the pinned one
};

// A pin checked inside someone else's handshake (libcurl's, in system-proxy mode): the
// certificate chain is accepted when its end certificate has the pinned fingerprint, and
// refused otherwise, whatever the store says. `mismatch` and `seen` tell what happened.
struct PinCheck {
    Fingerprint pin{};
    std::atomic<bool> mismatch{false};
    std::mutex mutex;
    std::string seen;  // the fingerprint offered, when it was refused (guarded by mutex)
};
// Installs the check on an OpenSSL SSL_CTX (passed as void* so callers need no OpenSSL
// header); `check` must outlive every handshake made with the context.
bool requirePinnedCertificate(void* sslCtx, PinCheck& check);

class TlsChannel {
public:
    struct Opened {
        std::unique_ptr<TlsChannel> channel;
        TlsFailure failure = TlsFailure::None;
        std::string reason;  // in words, for the second line of the user's message
    };
    // Runs the handshake on `fd` (connected; made non-blocking here). Gives up when
    // `keepGoing` turns false or after `timeoutMs`. The channel does not own the descriptor.
    static Opened open(int fd, const TlsPolicy& policy, const std::atomic<bool>& keepGoing, int timeoutMs);

    ~TlsChannel();
    TlsChannel(const TlsChannel&) = delete;
    TlsChannel& operator=(const TlsChannel&) = delete;

    // Writes everything, waiting while the socket is full; false on failure, or when
    // `timeoutMs` (>= 0) passed without progress.
    bool writeAll(std::span<const uint8_t> bytes, int timeoutMs = -1);
    // One read: the count, 0 at the end of the stream, -1 on failure. Waits until a record
    // is complete.
    long read(std::span<uint8_t> into);
    // Decrypted bytes already held, readable without waiting for the socket.
    bool hasBuffered();
    // A close_notify, sent without waiting (the socket is going to be closed anyway).
    void notifyClose();

private:
    struct Ssl;
    explicit TlsChannel(int fd, std::unique_ptr<Ssl> ssl);
    int fd_;
    std::mutex mutex_;  // every call into the SSL object
    std::unique_ptr<Ssl> ssl_;
};

}  // namespace session
