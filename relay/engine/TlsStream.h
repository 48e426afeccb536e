// TlsServerContext and TlsStream: TLS for the relay's engine, on its own non-blocking sockets
// and completion loops (OpenSSL does the protocol; nothing here parses TLS). The context holds
// the certificate chain and key, loaded once at start-up; a stream is one connection's TLS
// state, created at accept and used only by the loop that owns the connection (no lock).
//
// A stream reads and writes the descriptor itself, so epoll keeps watching the same socket:
// readable means "call read or handshake", and a write that the socket did not take is
// retried when the socket is writable, with the same leading bytes (OpenSSL's rule for a
// retried write; the connection's queue keeps them at its front until they are taken).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;

namespace QVN {

class TlsServerContext {
public:
    // Loads the PEM certificate chain and its PEM key. None when a file is missing or
    // unreadable, holds no certificate or key, or the key does not belong to the certificate;
    // `error` then says which file and why, in one line.
    static std::shared_ptr<TlsServerContext> load(const std::filesystem::path& certificate,
                                                  const std::filesystem::path& key, std::string& error);
    ~TlsServerContext();
    TlsServerContext(const TlsServerContext&) = delete;
    TlsServerContext& operator=(const TlsServerContext&) = delete;
    SSL_CTX* get() const { return ctx_; }

private:
    explicit TlsServerContext(SSL_CTX* ctx) : ctx_(ctx) {}
    SSL_CTX* ctx_;
};

class TlsStream {
public:
    // What an operation left: done (or bytes moved), waiting for the socket to become readable
    // or writable, the peer's orderly close, or a failure (not TLS, bad record, reset).
    enum class Io { Done, WantRead, WantWrite, Closed, Failed };

    // A server-side stream on the accepted, non-blocking descriptor `fd`.
    TlsStream(const TlsServerContext& context, int fd);
    ~TlsStream();
    TlsStream(const TlsStream&) = delete;
    TlsStream& operator=(const TlsStream&) = delete;

    bool valid() const { return ssl_ != nullptr; }
    bool handshaking() const { return handshaking_; }
    // Advances the handshake as far as the socket allows.
    Io handshake();
    // Decrypts into [into, into + capacity); `got` bytes came. Stops at the first record the
    // socket has not fully delivered (WantRead with got > 0 is normal) or when full.
    Io read(uint8_t* into, std::size_t capacity, std::size_t& got);
    // Decrypted or undecoded bytes that OpenSSL holds: no readiness event will announce them.
    bool hasBuffered() const;
    // Encrypts and writes up to `size` bytes (whole records); `wrote` of them were taken.
    // After WantWrite the next call must start with the same bytes, at least as many.
    Io write(const uint8_t* data, std::size_t size, std::size_t& wrote);
    // Sends close_notify once, without waiting.
    void notifyClose();
    // The reason of the last failure, in words.
    const std::string& lastError() const { return error_; }

private:
    Io classify(int result);
    SSL* ssl_ = nullptr;
    bool handshaking_ = true;
    std::size_t retryLength_ = 0;  // bytes of a write OpenSSL asked to repeat
    std::string error_;
};

}  // namespace QVN
