// LinkSocket: one TCP socket of a tunnel link (no-delay, closed on destruction) and the
// blocking operations the link threads need: connect, write a block whole, read a reply
// head. Owned by the link thread that opened it; shutdown() may come from any thread to
// wake a blocked call.
#pragma once

#include <atomic>
#include <memory>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "client/session/TlsChannel.h"
#include "wire/Bytes.h"

namespace session {

// Host and port text of "host[:port]": split at the first colon, port "80" when absent.
// "tls://host[:port]" names a relay's TLS port: the prefix is dropped and the port is 7443
// when absent.
struct HostPort {
    std::u16string host;
    std::u16string port;
};
HostPort splitServerAddress(std::u16string_view server);
inline constexpr std::u16string_view kTlsScheme = u"tls://";
inline constexpr std::u16string_view kDefaultTlsPort = u"7443";
// True when the server text starts with "tls://" (in any case).
bool isTlsServer(std::u16string_view server);
// The server text without its "tls://".
std::u16string_view withoutTlsScheme(std::u16string_view server);

class LinkSocket {
public:
    LinkSocket() = default;
    explicit LinkSocket(int fd) : fd_(fd) {}
    ~LinkSocket();
    LinkSocket(LinkSocket&& other) noexcept : fd_(other.fd_.exchange(-1)), tls_(std::move(other.tls_)) {}
    LinkSocket& operator=(LinkSocket&& other) noexcept;
    LinkSocket(const LinkSocket&) = delete;
    LinkSocket& operator=(const LinkSocket&) = delete;

    // Resolves (IPv4 first) and connects with TCP no-delay. Gives up when `keepGoing` turns
    // false while the connect is pending. None on failure; `error` gets the system's reason
    // in words ("Connection refused", "port out of range", ...).
    static std::optional<LinkSocket> connectTo(const HostPort& target, const std::atomic<bool>& keepGoing,
                                               std::string* error = nullptr);

    // Runs a TLS handshake over the connected socket (after any proxy's CONNECT); from then
    // on every operation goes through TLS. False with the failure and its reason in words.
    bool startTls(const TlsPolicy& policy, const std::atomic<bool>& keepGoing, int timeoutMs, TlsFailure& failure,
                  std::string& reason);
    bool secure() const { return tls_ != nullptr; }
    // Writes bytes for the relay without waiting long: a plain socket takes them or drops
    // them at once; a TLS one gets up to `timeoutMs` (a record cannot be dropped halfway).
    bool sendSoon(std::span<const uint8_t> bytes, int timeoutMs);

    bool valid() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    bool sendAll(std::span<const uint8_t> bytes);
    bool sendAll(std::string_view text) { return sendAll(wire::asBytes(text)); }
    // One receive into `into`; the count, 0 at the end of the stream, -1 on failure.
    long receive(std::span<uint8_t> into);
    // Waits up to `timeoutMs` for bytes to read (or the end of the stream); false when the
    // time ran out.
    bool waitReadable(int timeoutMs);
    // Reads until CR LF CR LF; gives up after `limit` bytes without it, when the stream
    // ends, or (timeoutMs >= 0) after that long without a byte. Returns the head (without
    // CR LF CR LF); bytes after it go to `rest`.
    std::optional<std::string> readHead(wire::Bytes& rest, std::size_t limit = 1023, int timeoutMs = -1);
    void shutdown();
    void close();

private:
    std::atomic<int> fd_{-1};
    std::unique_ptr<TlsChannel> tls_;  // set once by the owning thread before others use it
};

}  // namespace session
