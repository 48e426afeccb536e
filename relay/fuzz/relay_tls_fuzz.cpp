// Fuzz target: the relay's TLS read path (TlsStream on a non-blocking socket, as the engine
// uses it) against hostile bytes. The first byte picks what the rest is:
//   0: bytes where a ClientHello belongs (plain text on the TLS port, broken hellos);
//   1: bytes after a real handshake, as if they were records (forged or broken records);
//   2: plain text a real client encrypts: it must come out of the stream unchanged.
// The certificate is made once at start-up with OpenSSL.
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "relay/engine/TlsStream.h"
#include "tests/support/ProcessFolder.h"
#include "tests/support/TestCertificates.h"

namespace {

const QVN::TlsServerContext& context() {
    static std::shared_ptr<QVN::TlsServerContext> ctx = [] {
        const auto& dir = xtest::processFolder("relay-tls-fuzz");
        const testcerts::Issued ca = testcerts::makeCa(dir);
        const testcerts::Issued cert = testcerts::makeLocalhost(dir, ca);
        std::string error;
        auto c = QVN::TlsServerContext::load(cert.certFile, cert.keyFile, error);
        if (!c) {
            std::fprintf(stderr, "relay_tls_fuzz: %s\n", error.c_str());
            std::abort();
        }
        return c;
    }();
    return *ctx;
}

struct Pair {
    int server = -1, client = -1;
    Pair() {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
        server = fds[0];
        client = fds[1];
        fcntl(server, F_SETFL, O_NONBLOCK);
        fcntl(client, F_SETFL, O_NONBLOCK);
    }
    ~Pair() {
        close(server);
        close(client);
    }
};

// A client session on the other end, driven in turns with the server's handshake.
struct Client {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    SSL* ssl = nullptr;
    explicit Client(int fd) {
        ssl = SSL_new(ctx);
        SSL_set_fd(ssl, fd);
        SSL_set_connect_state(ssl);
    }
    ~Client() {
        SSL_free(ssl);
        SSL_CTX_free(ctx);
    }
};

void writeAll(int fd, const uint8_t* data, std::size_t size) {
    // The socket pair's buffer holds far more than one input; what does not fit is dropped.
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n <= 0) return;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

// Drains the stream; returns what it decrypted.
std::vector<uint8_t> readAll(QVN::TlsStream& s) {
    std::vector<uint8_t> out;
    uint8_t buf[4096];
    for (int i = 0; i < 64; ++i) {
        std::size_t got = 0;
        const auto r = s.read(buf, sizeof buf, got);
        out.insert(out.end(), buf, buf + got);
        if (r != QVN::TlsStream::Io::Done && got == 0) break;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const int mode = data[0] % 3;
    ++data;
    --size;
    if (size > 60000) size = 60000;
    Pair pair;
    QVN::TlsStream server(context(), pair.server);
    if (mode == 0) {
        writeAll(pair.client, data, size);
        shutdown(pair.client, SHUT_WR);
        for (int i = 0; i < 8 && server.handshaking(); ++i) {
            const auto r = server.handshake();
            if (r == QVN::TlsStream::Io::Failed || r == QVN::TlsStream::Io::Closed) break;
        }
        if (!server.handshaking()) readAll(server);
        return 0;
    }
    Client client(pair.client);
    bool done = false;
    for (int i = 0; i < 50 && !done; ++i) {
        ERR_clear_error();
        const int c = SSL_do_handshake(client.ssl);
        const auto r = server.handshake();
        if (r == QVN::TlsStream::Io::Failed) std::abort();  // a real client must get through
        done = c == 1 && r == QVN::TlsStream::Io::Done;
    }
    if (!done) std::abort();
    if (mode == 1) {
        writeAll(pair.client, data, size);
        readAll(server);
        return 0;
    }
    std::size_t offset = 0;
    while (offset < size) {
        std::size_t wrote = 0;
        if (SSL_write_ex(client.ssl, data + offset, size - offset, &wrote) != 1) break;
        offset += wrote;
    }
    const std::vector<uint8_t> got = readAll(server);
    if (got.size() != offset || (offset > 0 && std::memcmp(got.data(), data, offset) != 0)) std::abort();
    return 0;
}
