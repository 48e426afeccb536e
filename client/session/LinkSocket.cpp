#include "client/session/LinkSocket.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "wire/RequestHead.h"
#include "wire/Utf.h"

namespace session {

bool isTlsServer(std::u16string_view server) {
    if (server.size() < kTlsScheme.size()) return false;
    for (std::size_t i = 0; i < kTlsScheme.size(); ++i) {
        char16_t c = server[i];
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
        if (c != kTlsScheme[i]) return false;
    }
    return true;
}

std::u16string_view withoutTlsScheme(std::u16string_view server) {
    return isTlsServer(server) ? server.substr(kTlsScheme.size()) : server;
}

HostPort splitServerAddress(std::u16string_view server) {
    const bool tls = isTlsServer(server);
    server = withoutTlsScheme(server);
    const std::size_t colon = server.find(u':');
    if (colon == std::u16string_view::npos) return {std::u16string(server), std::u16string(tls ? kDefaultTlsPort : u"80")};
    return {std::u16string(server.substr(0, colon)), std::u16string(server.substr(colon + 1))};
}

LinkSocket::~LinkSocket() { close(); }

// The current socket is closed before the other's is taken over, and the other is left at -1 so
// its destructor closes nothing.
LinkSocket& LinkSocket::operator=(LinkSocket&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = other.fd_.exchange(-1);
        tls_ = std::move(other.tls_);
    }
    return *this;
}

// TLS is told of the close while the descriptor is still open; swapping in -1 makes a second
// close, from the destructor or a move, do nothing.
void LinkSocket::close() {
    if (tls_ && fd_.load() >= 0) tls_->notifyClose();
    tls_.reset();
    const int fd = fd_.exchange(-1);
    if (fd >= 0) ::close(fd);
}

bool LinkSocket::startTls(const TlsPolicy& policy, const std::atomic<bool>& keepGoing, int timeoutMs,
                          TlsFailure& failure, std::string& reason) {
    TlsChannel::Opened opened = TlsChannel::open(fd_.load(), policy, keepGoing, timeoutMs);
    failure = opened.failure;
    reason = std::move(opened.reason);
    if (!opened.channel) return false;
    tls_ = std::move(opened.channel);
    return true;
}

// On a plain socket, a partial send or a send that would block counts as failure.
bool LinkSocket::sendSoon(std::span<const uint8_t> bytes, int timeoutMs) {
    if (tls_) return tls_->writeAll(bytes, timeoutMs);
    const int fd = fd_.load();
    return fd >= 0 && ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT) == static_cast<ssize_t>(bytes.size());
}

void LinkSocket::shutdown() {
    const int fd = fd_.load();
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

namespace {

// Connects without blocking and polls in 100 ms steps, so a `keepGoing` that turns false is
// noticed within about 100 ms; an interrupted poll only repeats the loop. The earlier flags are
// restored on success so later sends and receives block.
bool connectOne(int fd, const addrinfo* ai, const std::atomic<bool>& keepGoing) {
    const int flags = fcntl(fd, F_GETFL, 0);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    int rc = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
    if (rc != 0 && errno != EINPROGRESS) return false;
    while (rc != 0) {
        pollfd p{fd, POLLOUT, 0};
        const int ready = ::poll(&p, 1, 100);
        if (ready < 0 && errno != EINTR) return false;
        if (!keepGoing.load()) {
            errno = ECANCELED;
            return false;
        }
        if (ready > 0) {
            int err = 0;
            socklen_t len = sizeof err;
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
            if (err != 0) {
                errno = err;  // the caller reports errno; the asynchronous failure is in SO_ERROR
                return false;
            }
            rc = 0;
        }
    }
    fcntl(fd, F_SETFL, flags);
    return true;
}

}  // namespace

std::optional<LinkSocket> LinkSocket::connectTo(const HostPort& target, const std::atomic<bool>& keepGoing,
                                                std::string* error) {
    const std::string host = wire::utf16ToUtf8(target.host);
    const std::string port = wire::utf16ToUtf8(target.port);
    // getaddrinfo reads "99999" or "7780x" as a service name; say what is wrong instead.
    {
        // At most five digits, then a range check: "99999" and "0" are refused here, and stoul
        // cannot throw because only short digit strings reach it.
        bool digits = !port.empty() && port.size() <= 5;
        for (char c : port) digits = digits && c >= '0' && c <= '9';
        if (!digits || std::stoul(port) == 0 || std::stoul(port) > 65535) {
            if (error) *error = "invalid port \"" + port + "\" (a number from 1 to 65535)";
            return std::nullopt;
        }
    }
    addrinfo hints{};
    // IPv4 is tried first; any family is allowed only when that lookup fails.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    if (rc != 0) {  // a proxy seen only over IPv6
        hints.ai_family = AF_UNSPEC;
        rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    }
    if (rc != 0 || found == nullptr) {
        if (error) *error = std::string(gai_strerror(rc));
        return std::nullopt;
    }
    const addrinfo* ai = found;  // the first address, as a plain client would
    // SOCK_CLOEXEC keeps the descriptor out of child processes; TCP_NODELAY below sends small
    // frames without delay.
    LinkSocket socket(::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol));
    bool ok = socket.valid();
    if (ok) {
        const int one = 1;
        setsockopt(socket.fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        ok = connectOne(socket.fd(), ai, keepGoing);
        // errno is put into words here, before freeaddrinfo can change it.
        if (!ok && error) *error = std::strerror(errno);
    }
    freeaddrinfo(found);
    if (!ok) return std::nullopt;
    return socket;
}

// Loops over partial sends and EINTR; a send of 0 bytes or an error returns false, possibly after
// part of the block has gone.
bool LinkSocket::sendAll(std::span<const uint8_t> bytes) {
    if (tls_) return tls_->writeAll(bytes);
    const int fd = fd_.load();
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

long LinkSocket::receive(std::span<uint8_t> into) {
    if (tls_) return tls_->read(into);
    for (;;) {
        const ssize_t n = ::recv(fd_.load(), into.data(), into.size(), 0);
        if (n < 0 && errno == EINTR) continue;
        return static_cast<long>(n);
    }
}

bool LinkSocket::waitReadable(int timeoutMs) {
    // A TLS channel may already hold decrypted bytes taken off the socket, which poll on the
    // descriptor would not report.
    if (tls_ && tls_->hasBuffered()) return true;
    for (;;) {
        pollfd p{fd_.load(), POLLIN, 0};
        const int ready = ::poll(&p, 1, timeoutMs);
        if (ready < 0 && errno == EINTR) continue;
        return ready != 0;  // an error is left to the receive that follows
    }
}

std::optional<std::string> LinkSocket::readHead(wire::Bytes& rest, std::size_t limit, int timeoutMs) {
    std::string buffer;
    uint8_t chunk[1024];
    while (buffer.size() < limit) {
        if (timeoutMs >= 0 && !waitReadable(timeoutMs)) return std::nullopt;
        // Each read is capped so the buffer never grows past `limit`; with the default 1023, a
        // head still without its end at 1023 bytes is refused.
        const std::size_t want = std::min(sizeof chunk, limit - buffer.size());
        const long n = receive(std::span(chunk, want));
        if (n <= 0) return std::nullopt;
        // The search restarts three bytes back so a CR LF CR LF split across two reads, for
        // example "\r\n\r" then "\n", is still found.
        const std::size_t searchFrom = buffer.size() >= 3 ? buffer.size() - 3 : 0;
        buffer.append(reinterpret_cast<const char*>(chunk), static_cast<std::size_t>(n));
        const std::size_t end = buffer.find(wire::kHeadEnd, searchFrom);
        if (end != std::string::npos) {
            const std::size_t after = end + wire::kHeadEnd.size();
            // Bytes read past the head belong to the stream that follows and go back in `rest`.
            rest.assign(buffer.begin() + static_cast<std::ptrdiff_t>(after), buffer.end());
            buffer.resize(end);
            return buffer;
        }
    }
    return std::nullopt;
}

}  // namespace session
