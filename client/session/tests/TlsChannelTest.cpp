// The client's TLS layer against a real OpenSSL server on loopback: what it accepts (a
// certificate the store and the name vouch for, or exactly the pinned one) and what it
// refuses, each with its reason; the fingerprint text; TLS over a link socket.
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "client/session/LinkSocket.h"
#include "client/session/TlsChannel.h"
#include "client/session/tests/ScriptedPeer.h"
#include "tests/support/ProcessFolder.h"
#include "tests/support/TestCertificates.h"
#include "wire/Utf.h"

using namespace session;

namespace {

// Every certificate file of these tests is written under this one folder.
const std::filesystem::path& folder() { return xtest::processFolder("tls-channel-test"); }

// The certificates of these tests, made once.
struct Pki {
    // The other four certificates are issued by ca, except selfSigned. otherName names only
    // relay.example.org. expired was valid from 30 days back until one day back. good comes from
    // makeLocalhost.
    testcerts::Issued ca, good, otherName, expired, selfSigned;
    // ca is built first because members are initialised in declaration order and the issuing calls
    // below take &ca.
    Pki()
        : ca(testcerts::makeCa(folder())),
          good(testcerts::makeLocalhost(folder(), ca)),
          otherName(testcerts::issue(folder(), "other", [] {
              testcerts::Request r;
              r.dnsNames = {"relay.example.org"};
              return r;
          }(), &ca)),
          expired(testcerts::issue(folder(), "expired", [] {
              testcerts::Request r;
              r.dnsNames = {"localhost"};
              r.notBeforeDays = -30;
              r.notAfterDays = -1;
              return r;
          }(), &ca)),
          selfSigned(testcerts::issue(folder(), "self", [] {
              testcerts::Request r;
              r.dnsNames = {"localhost"};
              return r;
          }())) {}
};

const Pki& pki() {
    // A function-local static is built once, on the first call, so the certificates are made once
    // per process and then shared by every test.
    static Pki p;
    return p;
}

// One TLS server connection on loopback: accepts a link, shakes hands with `cert` and echoes
// what it reads until the client goes.
class EchoServer {
public:
    // The thread starts in the constructor. peer_ and stop_ are declared before thread_, so both
    // exist before serve() runs, and port() can be read right away.
    explicit EchoServer(const testcerts::Issued* cert) : cert_(cert) {
        thread_ = std::thread([this] { serve(); });
    }
    // Setting stop_ ends every loop in serve() within about one receive timeout. Only then can
    // join return.
    ~EchoServer() {
        stop_ = true;
        thread_.join();
    }
    uint16_t port() const { return peer_.port(); }

private:
    void serve() {
        // The test's server writes to clients that hang up on it; only its own thread is
        // spared SIGPIPE, so the client's guard is still what protects the client.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        // With no client within ten seconds the thread just ends, and the destructor still joins
        // it.
        auto conn = peer_.accept(std::chrono::seconds(10));
        if (!conn) return;
        if (!cert_) {  // a silent peer: the connection stays open and nothing is said
            while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            return;
        }
        // Each connection gets its own context, loaded with the case's certificate and key.
        SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate(ctx, cert_->cert.get());
        SSL_CTX_use_PrivateKey(ctx, cert_->key.get());
        SSL* ssl = SSL_new(ctx);
        SSL_set_fd(ssl, conn->fd());
        // The 200 ms receive timeout makes the blocking SSL_accept and SSL_read return
        // periodically, so the loops can see stop_.
        timeval tv{0, 200 * 1000};
        setsockopt(conn->fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        int accepted = 0;
        // The handshake is retried only while it reports that it wants more data. Any other error
        // leaves accepted unequal to 1, and the echo loop is skipped.
        while (!stop_ && (accepted = SSL_accept(ssl)) != 1 && SSL_get_error(ssl, accepted) == SSL_ERROR_WANT_READ) {}
        if (accepted == 1) {
            char buf[4096];
            while (!stop_) {
                const int n = SSL_read(ssl, buf, sizeof buf);
                // Whatever was read is written straight back. A failed read that is not just a
                // timeout ends the echo.
                if (n > 0) SSL_write(ssl, buf, n);
                else if (SSL_get_error(ssl, n) != SSL_ERROR_WANT_READ && errno != EAGAIN) break;
            }
        }
        // The connection is held open until the client closes it or the server is stopped, so the
        // client never sees an early close from this side.
        while (!stop_ && !conn->closedByClient(std::chrono::milliseconds(100))) {}
        SSL_free(ssl);
        SSL_CTX_free(ctx);
    }
    const testcerts::Issued* cert_;
    sessiontest::ScriptedPeer peer_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// go stays true, so the connect is never cancelled. On failure a non-fatal failure is recorded and
// an unconnected LinkSocket is returned, so the test goes on to report what startTls does with it.
LinkSocket connectLoopback(uint16_t port) {
    std::atomic<bool> go{true};
    auto s = LinkSocket::connectTo({u"127.0.0.1", std::u16string(wire::widen(std::to_string(port)))}, go);
    EXPECT_TRUE(s.has_value());
    return s ? std::move(*s) : LinkSocket();
}

class TlsChannelTest : public ::testing::Test {
protected:
    void SetUp() override {
        // With SSL_CERT_FILE set, OpenSSL's default verify locations load the test CA. good and
        // expired then chain to a trusted root, while selfSigned does not.
        setenv("SSL_CERT_FILE", pki().ca.certFile.c_str(), 1);  // the "system store" of these tests
    }
    void TearDown() override { unsetenv("SSL_CERT_FILE"); }
};

}  // namespace

TEST(Fingerprint, ReadsOpensslsFormAndRefusesOthers) {
    const std::string hex64 = "0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789ABCDEF";
    std::string colons;
    // This builds the colon form two characters at a time: "01", then ":23", then ":45", and so
    // on.
    for (std::size_t i = 0; i < hex64.size(); i += 2) colons += (i ? ":" : "") + hex64.substr(i, 2);
    struct Case {
        std::string text;
        bool ok;
    } cases[] = {
        {hex64, true},
        {colons, true},
        {"sha256 Fingerprint=" + colons, false},  // the whole openssl line is not a fingerprint
        {hex64.substr(2), false},                 // 31 bytes
        {hex64 + "00", false},                    // 33 bytes
        {hex64.substr(1) + "g", false},
        {"", false},
    };
    for (const auto& c : cases) {
        // Each char is widened to one char16_t, which is exact for this ASCII text.
        const auto fp = parseFingerprint(std::u16string(c.text.begin(), c.text.end()));
        EXPECT_EQ(fp.has_value(), c.ok) << c.text;
        if (fp && c.ok) {
            // Byte 0 comes from the leading "01" and byte 31 from the trailing "EF", whatever the
            // case of the input.
            EXPECT_EQ((*fp)[0], 0x01);
            EXPECT_EQ((*fp)[31], 0xEF);
            std::string upper = colons;
            for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            // Both accepted inputs print back in one form: uppercase pairs joined by colons.
            EXPECT_EQ(fingerprintText(*fp), upper);
        }
    }
}

TEST_F(TlsChannelTest, AcceptsOrRefusesEachCertificateWithItsReason) {
    // The pin is the fingerprint read from the certificate's PEM file. The two checks below make
    // sure the pin-mismatch case really compares two different certificates.
    const auto pinOf = [](const testcerts::Issued& c) { return fingerprintOfPemFile(c.certFile.string()); };
    ASSERT_TRUE(pinOf(pki().selfSigned));
    ASSERT_NE(*pinOf(pki().selfSigned), *pinOf(pki().good));
    struct Case {
        const char* what;
        const testcerts::Issued* cert;
        std::string host;
        std::optional<Fingerprint> pin;
        TlsFailure failure;
        std::string reasonHas;
    } cases[] = {
        {"store and name", &pki().good, "localhost", {}, TlsFailure::None, ""},
        {"store and address", &pki().good, "127.0.0.1", {}, TlsFailure::None, ""},
        {"wrong name", &pki().otherName, "localhost", {}, TlsFailure::Untrusted, "hostname mismatch"},
        {"address not in the certificate", &pki().otherName, "127.0.0.1", {}, TlsFailure::Untrusted, "IP address mismatch"},
        {"expired", &pki().expired, "localhost", {}, TlsFailure::Untrusted, "expired"},
        {"unknown to the store", &pki().selfSigned, "localhost", {}, TlsFailure::Untrusted, "self-signed"},
        {"pinned self-signed", &pki().selfSigned, "localhost", pinOf(pki().selfSigned), TlsFailure::None, ""},
        {"pin of another certificate", &pki().good, "localhost", pinOf(pki().selfSigned), TlsFailure::PinMismatch,
         fingerprintText(*pinOf(pki().good))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // There is a fresh server for each case. Its destructor stops and joins it at the end of
        // the iteration.
        EchoServer server(c.cert);
        LinkSocket socket = connectLoopback(server.port());
        TlsFailure failure = TlsFailure::None;
        std::string reason;
        std::atomic<bool> go{true};
        const bool ok = socket.startTls(TlsPolicy{c.host, c.pin}, go, 5000, failure, reason);
        EXPECT_EQ(ok, c.failure == TlsFailure::None) << reason;
        EXPECT_EQ(failure, c.failure) << reason;
        // std::string::find of an empty string returns 0, so the cases with an empty reasonHas
        // accept any reason.
        EXPECT_NE(reason.find(c.reasonHas), std::string::npos) << reason;
        if (ok) {
            // Bytes travel both ways through the session; the read waits for the echo.
            EXPECT_TRUE(socket.sendAll(std::string_view("hello over tls")));
            uint8_t buf[64];
            std::string echoed;
            // 14 is the length of "hello over tls". The loop keeps reading because the echo may
            // arrive in more than one piece.
            while (echoed.size() < 14) {
                ASSERT_TRUE(socket.waitReadable(5000));
                const long n = socket.receive(buf);
                ASSERT_GT(n, 0);
                echoed.append(reinterpret_cast<char*>(buf), static_cast<std::size_t>(n));
            }
            EXPECT_EQ(echoed, "hello over tls");
            EXPECT_TRUE(socket.secure());
        }
    }
}

TEST_F(TlsChannelTest, PlainPeerAndSilentPeerFailTheHandshake) {
    {  // a peer that answers a ClientHello in plain text
        sessiontest::ScriptedPeer peer;
        std::thread t([&] {
            auto c = peer.accept();
            if (!c) return;
            // The plain-text reply to the ClientHello cannot be parsed as TLS. The thread then
            // waits for the client to close.
            c->send("HTTP/1.0 400 Bad Request\r\n\r\n");
            c->closedByClient();
        });
        LinkSocket socket = connectLoopback(peer.port());
        TlsFailure failure = TlsFailure::None;
        std::string reason;
        std::atomic<bool> go{true};
        EXPECT_FALSE(socket.startTls(TlsPolicy{"localhost", {}}, go, 5000, failure, reason));
        EXPECT_EQ(failure, TlsFailure::Handshake);
        EXPECT_FALSE(reason.empty());
        // Closing here lets closedByClient in the peer thread return, so join does not wait for
        // that call's own limit.
        socket.close();
        t.join();
    }
    {  // a peer that never answers: the handshake ends at its time limit
        // A null certificate selects the silent branch of serve(): the connection is accepted and
        // nothing is ever sent.
        EchoServer silent(nullptr);
        LinkSocket socket = connectLoopback(silent.port());
        TlsFailure failure = TlsFailure::None;
        std::string reason;
        std::atomic<bool> go{true};
        // The time limit here is short on purpose. The silent server would otherwise hold the
        // handshake until the full limit passes.
        EXPECT_FALSE(socket.startTls(TlsPolicy{"localhost", {}}, go, 300, failure, reason));
        EXPECT_EQ(failure, TlsFailure::Handshake);
        EXPECT_NE(reason.find("did not finish in time"), std::string::npos) << reason;
    }
}
