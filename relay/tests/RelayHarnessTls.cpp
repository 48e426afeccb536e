// The TLS side of the relay test harness: TunnelClient::startTls and members whose links go
// to a relay's TLS port. A file of its own, so that only the tests that speak TLS link OpenSSL.
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>

#include <cerrno>

#include <gtest/gtest.h>

#include "relay/tests/RelayHarness.h"
#include "wire/RequestHead.h"

namespace relaytest {

namespace {

// A client session without a certificate check: the relay is the test's own.
class OpenSslTls final : public TunnelTls {
public:
    // The session is bound to the given descriptor; the destructor frees only the session and
    // context, so the socket itself stays with its TunnelClient.
    explicit OpenSslTls(int fd) : fd_(fd), ctx_(SSL_CTX_new(TLS_client_method())), ssl_(SSL_new(ctx_)) {
        SSL_set_fd(ssl_, fd);
    }
    ~OpenSslTls() override {
        SSL_free(ssl_);
        SSL_CTX_free(ctx_);
    }
    // Retries SSL_connect on the non-blocking socket, waiting for whichever direction OpenSSL asks
    // for, until it succeeds, fails hard or runs out of time. With a 2000 ms timeout and 1500 ms
    // already spent, the next poll waits at most 500 ms.
    bool handshake(Ms timeout) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            ERR_clear_error();
            const int r = SSL_connect(ssl_);
            if (r == 1) return true;
            const int e = SSL_get_error(ssl_, r);
            const auto left = std::chrono::duration_cast<Ms>(end - std::chrono::steady_clock::now());
            if ((e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) || left.count() <= 0) return false;
            pollfd p{fd_, static_cast<short>(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT), 0};
            // The poll result is not checked; the next pass re-tests the deadline.
            poll(&p, 1, static_cast<int>(left.count()));
        }
    }
    // Maps OpenSSL results onto the plain socket convention: a byte count, 0 on a clean TLS close,
    // or -1 with EAGAIN when it would block and ECONNRESET on any other error.
    long read(char* into, std::size_t size) override {
        ERR_clear_error();
        const int r = SSL_read(ssl_, into, static_cast<int>(size));
        if (r > 0) return r;
        const int e = SSL_get_error(ssl_, r);
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
            errno = EAGAIN;
            return -1;
        }
        if (e == SSL_ERROR_ZERO_RETURN) return 0;
        errno = ECONNRESET;
        return -1;
    }
    // Loops until every byte is taken, waiting up to 1 s per stall with no overall deadline; any
    // error other than a wait request returns false.
    bool write(std::span<const uint8_t> bytes) override {
        std::size_t off = 0;
        while (off < bytes.size()) {
            ERR_clear_error();
            const int n = SSL_write(ssl_, bytes.data() + off, static_cast<int>(bytes.size() - off));
            if (n > 0) {
                off += static_cast<std::size_t>(n);
                continue;
            }
            const int e = SSL_get_error(ssl_, n);
            if (e != SSL_ERROR_WANT_WRITE && e != SSL_ERROR_WANT_READ) return false;
            pollfd p{fd_, static_cast<short>(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT), 0};
            poll(&p, 1, 1000);
        }
        return true;
    }
    // Decrypted bytes held inside OpenSSL do not show up to a poll on the descriptor.
    bool pending() override { return SSL_pending(ssl_) > 0; }

private:
    int fd_;
    SSL_CTX* ctx_;
    SSL* ssl_;
};

}  // namespace

// Refused when unconnected or already on TLS. The socket is made non-blocking first, which the
// handshake loop relies on; after a failed handshake tls_ stays empty.
bool TunnelClient::startTls(Ms timeout) {
    if (fd_ < 0 || tls_) return false;
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
    auto tls = std::make_unique<OpenSslTls>(fd_);
    if (!tls->handshake(timeout)) return false;
    tls_ = std::move(tls);
    return true;
}

// Each link finishes its handshake, when asked for, before its greeting, and the downlink is
// greeted and answered before the uplink starts.
Member::Member(uint16_t downPort, bool downTls, uint16_t upPort, bool upTls, std::u16string id,
               std::u16string_view conference)
    : tunnelId(std::move(id)), down(downPort), up(upPort) {
    if (downTls) {
        EXPECT_TRUE(down.startTls());
    }
    down.sendRaw(wire::greetingHead(u"wpsdln", tunnelId, conference));
    EXPECT_TRUE(down.readLinkReply());
    if (upTls) {
        EXPECT_TRUE(up.startTls());
    }
    up.sendRaw(wire::greetingHead(u"wpsuln", tunnelId, conference));
    EXPECT_TRUE(up.readLinkReply());
}

}  // namespace relaytest
