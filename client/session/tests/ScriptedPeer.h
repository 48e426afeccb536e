// ScriptedPeer: the far end of a tunnel link over real loopback sockets, driven step by step
// by a test: accept a connection, read a head, send bytes, read exact bytes. It lets a test
// see the client's bytes on the wire (greetings, CONNECT requests, keep-alives), which the
// relay does not show. Blocking calls with time-outs; one test thread.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>

namespace sessiontest {

class PeerConnection {
public:
    explicit PeerConnection(int fd) : fd_(fd) {}
    ~PeerConnection() {
        if (fd_ >= 0) ::close(fd_);
    }
    PeerConnection(PeerConnection&& o) noexcept : fd_(o.fd_), pending_(std::move(o.pending_)) { o.fd_ = -1; }
    PeerConnection(const PeerConnection&) = delete;

    void send(std::string_view bytes) { [[maybe_unused]] auto n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    // The head up to CR LF CR LF (not included); none on time-out or close.
    std::optional<std::string> readHead(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const auto at = pending_.find("\r\n\r\n");
            if (at != std::string::npos) {
                std::string head = pending_.substr(0, at);
                pending_.erase(0, at + 4);
                return head;
            }
            if (!fill(end)) return std::nullopt;
        }
    }
    std::string readExactly(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (pending_.size() < n && fill(end)) {}
        std::string out = pending_.substr(0, std::min(n, pending_.size()));
        pending_.erase(0, out.size());
        return out;
    }
    // True when the client closed its side within the time (pending bytes are dropped).
    bool closedByClient(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (fill(end)) pending_.clear();
        return closed_;
    }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int fd() const { return fd_; }

private:
    bool fill(std::chrono::steady_clock::time_point end) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0 || fd_ < 0) return false;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
        char buf[4096];
        const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) {
            closed_ = true;
            return false;
        }
        pending_.append(buf, static_cast<std::size_t>(n));
        return true;
    }
    int fd_;
    std::string pending_;
    bool closed_ = false;
};

class ScriptedPeer {
public:
    ScriptedPeer() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(fd_, 16);
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~ScriptedPeer() { ::close(fd_); }
    uint16_t port() const { return port_; }
    std::optional<PeerConnection> accept(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
        const int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return std::nullopt;
        return PeerConnection(c);
    }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

}  // namespace sessiontest
