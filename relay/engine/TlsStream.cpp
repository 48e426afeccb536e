#include "relay/engine/TlsStream.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace QVN {

namespace {

std::string openSslReason() {
    const unsigned long e = ERR_peek_last_error();
    if (e == 0) return "unknown error";
    if (const char* reason = ERR_reason_error_string(e)) return reason;
    char buffer[256];
    ERR_error_string_n(e, buffer, sizeof buffer);
    return buffer;
}

// Missing and unreadable files are named with the system's reason; OpenSSL's text for them
// ("system lib") says nothing to the person who wrote the configuration.
bool readable(const std::filesystem::path& file, const char* setting, std::string& error) {
    std::FILE* f = std::fopen(file.c_str(), "rb");
    if (!f) {
        error = std::string(setting) + " \"" + file.string() + "\": " + std::strerror(errno);
        return false;
    }
    std::fclose(f);
    return true;
}

}  // namespace

std::shared_ptr<TlsServerContext> TlsServerContext::load(const std::filesystem::path& certificate,
                                                         const std::filesystem::path& key, std::string& error) {
    if (!readable(certificate, "tlsCertificate", error) || !readable(key, "tlsKey", error)) return nullptr;
    ERR_clear_error();
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx) {
        error = "TLS context: " + openSslReason();
        return nullptr;
    }
    std::shared_ptr<TlsServerContext> out(new TlsServerContext(ctx));
    if (SSL_CTX_use_certificate_chain_file(ctx, certificate.c_str()) != 1) {
        error = "tlsCertificate \"" + certificate.string() + "\": " + openSslReason() + " (a PEM certificate chain expected)";
        return nullptr;
    }
    ERR_clear_error();
    if (SSL_CTX_use_PrivateKey_file(ctx, key.c_str(), SSL_FILETYPE_PEM) != 1) {
        // OpenSSL compares the key with the certificate as it loads it.
        if (ERR_GET_REASON(ERR_peek_last_error()) == X509_R_KEY_VALUES_MISMATCH)
            error = "tlsKey \"" + key.string() + "\" does not belong to tlsCertificate \"" + certificate.string() + "\"";
        else
            error = "tlsKey \"" + key.string() + "\": " + openSslReason() + " (an unencrypted PEM key expected)";
        return nullptr;
    }
    ERR_clear_error();
    if (SSL_CTX_check_private_key(ctx) != 1) {
        error = "tlsKey \"" + key.string() + "\" does not belong to tlsCertificate \"" + certificate.string() + "\"";
        return nullptr;
    }
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    // Writes take whole records from the queue's front and may be retried from a new batch
    // buffer; idle connections give their record buffers back (thousands of members).
    SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER | SSL_MODE_RELEASE_BUFFERS);
    // AES-GCM first (hardware AES on servers); ChaCha20 when the client puts it first, as
    // clients without AES instructions do. Kernel TLS where the kernel offers it.
    SSL_CTX_set_options(ctx, SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_PRIORITIZE_CHACHA | SSL_OP_NO_RENEGOTIATION |
                                 SSL_OP_ENABLE_KTLS);
    SSL_CTX_set_ciphersuites(ctx, "TLS_AES_128_GCM_SHA256:TLS_CHACHA20_POLY1305_SHA256:TLS_AES_256_GCM_SHA384");
    SSL_CTX_set_cipher_list(ctx, "ECDHE+AESGCM:ECDHE+CHACHA20:!aNULL");
    // One ticket is enough for a client to resume its second link.
    SSL_CTX_set_num_tickets(ctx, 1);
    return out;
}

TlsServerContext::~TlsServerContext() { SSL_CTX_free(ctx_); }

TlsStream::TlsStream(const TlsServerContext& context, int fd) {
    ssl_ = SSL_new(context.get());
    if (ssl_ && SSL_set_fd(ssl_, fd) != 1) {
        SSL_free(ssl_);
        ssl_ = nullptr;
    }
    if (ssl_) SSL_set_accept_state(ssl_);
}

TlsStream::~TlsStream() {
    if (ssl_) SSL_free(ssl_);
}

TlsStream::Io TlsStream::classify(int result) {
    const int e = SSL_get_error(ssl_, result);
    switch (e) {
        case SSL_ERROR_WANT_READ: return Io::WantRead;
        case SSL_ERROR_WANT_WRITE: return Io::WantWrite;
        case SSL_ERROR_ZERO_RETURN: return Io::Closed;
        case SSL_ERROR_SYSCALL:
            error_ = ERR_peek_last_error() ? openSslReason() : errno ? std::strerror(errno) : "connection closed";
            return Io::Failed;
        default:
            error_ = openSslReason();
            return Io::Failed;
    }
}

TlsStream::Io TlsStream::handshake() {
    if (!ssl_) return Io::Failed;
    if (!handshaking_) return Io::Done;
    ERR_clear_error();
    errno = 0;
    const int r = SSL_do_handshake(ssl_);
    if (r == 1) {
        handshaking_ = false;
        return Io::Done;
    }
    return classify(r);
}

TlsStream::Io TlsStream::read(uint8_t* into, std::size_t capacity, std::size_t& got) {
    got = 0;
    if (!ssl_) return Io::Failed;
    while (got < capacity) {
        ERR_clear_error();
        errno = 0;
        std::size_t n = 0;
        const int r = SSL_read_ex(ssl_, into + got, capacity - got, &n);
        if (r == 1) {
            got += n;
            continue;
        }
        return classify(r);
    }
    return Io::Done;
}

bool TlsStream::hasBuffered() const { return ssl_ && SSL_has_pending(ssl_) == 1; }

TlsStream::Io TlsStream::write(const uint8_t* data, std::size_t size, std::size_t& wrote) {
    wrote = 0;
    if (!ssl_) return Io::Failed;
    ERR_clear_error();
    errno = 0;
    const int r = SSL_write_ex(ssl_, data, size, &wrote);
    if (r == 1) {
        retryLength_ = 0;
        return Io::Done;
    }
    retryLength_ = size;
    return classify(r);
}

void TlsStream::notifyClose() {
    if (!ssl_ || handshaking_) return;
    ERR_clear_error();
    SSL_shutdown(ssl_);
}

}  // namespace QVN
