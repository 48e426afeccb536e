// TapForwarder: a TCP forwarder on loopback that records every byte it carries, both ways,
// so a test sees exactly what an observer on the path between a client and the relay sees.
// Each accepted connection gets its own connection to the target and a pump thread.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <list>
#include <mutex>
#include <string>
#include <thread>

namespace sessiontest {

class TapForwarder {
public:
    // Binding to port 0 lets the kernel choose a free loopback port, read back into port_ before
    // the acceptor thread starts using listen_.
    explicit TapForwarder(uint16_t targetPort) : target_(targetPort) {
        listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(listen_, 16);
        socklen_t len = sizeof a;
        getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        acceptor_ = std::thread([this] { acceptLoop(); });
    }
    // stop_ ends every loop within one 50 ms poll. The acceptor is joined first because it alone
    // adds to pumps_, so the list no longer changes while it is walked; the listening socket is
    // closed only after nothing polls it.
    ~TapForwarder() {
        stop_ = true;
        acceptor_.join();
        for (auto& t : pumps_) t.join();
        ::close(listen_);
    }
    TapForwarder(const TapForwarder&) = delete;
    TapForwarder& operator=(const TapForwarder&) = delete;

    uint16_t port() const { return port_; }
    // Everything carried so far, in both directions.
    std::string captured() const {
        // Returns a copy taken under the lock, since pump threads keep appending.
        std::lock_guard lock(mutex_);
        return bytes_;
    }

private:
    void acceptLoop() {
        while (!stop_) {
            pollfd p{listen_, POLLIN, 0};
            // The 50 ms timeout makes the loop recheck stop_ regularly; a timeout or a failed
            // accept just retries.
            if (::poll(&p, 1, 50) <= 0) continue;
            const int client = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            pumps_.emplace_back([this, client] { pump(client); });
        }
    }
    // Opens a separate connection to the target for this client; if that connect fails, the client
    // socket is closed at once.
    void pump(int client) {
        const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(target_);
        if (::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            // One thread serves both directions: index i is the side read from, 1 - i the side
            // written to.
            pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
            char buf[65536];
            bool open = true;
            while (open && !stop_) {
                if (::poll(p, 2, 50) <= 0) continue;
                for (int i = 0; i < 2 && open; ++i) {
                    // Hang-up and error events also go to recv, which then returns 0 or -1 and
                    // ends the pump.
                    if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                    const ssize_t n = ::recv(p[i].fd, buf, sizeof buf, 0);
                    // End of stream or an error on either side closes both sockets; a half-closed
                    // connection is not kept.
                    if (n <= 0) {
                        open = false;
                        break;
                    }
                    {
                        std::lock_guard lock(mutex_);
                        // Bytes from both directions go into one string in arrival order, recorded
                        // before they are forwarded.
                        bytes_.append(buf, static_cast<std::size_t>(n));
                    }
                    const int to = p[1 - i].fd;
                    for (ssize_t off = 0; off < n;) {
                        // Loops over partial sends; MSG_NOSIGNAL keeps a closed peer from raising
                        // SIGPIPE in the test process.
                        const ssize_t w = ::send(to, buf + off, static_cast<std::size_t>(n - off), MSG_NOSIGNAL);
                        if (w <= 0) {
                            open = false;
                            break;
                        }
                        off += w;
                    }
                }
            }
        }
        ::close(server);
        ::close(client);
    }

    uint16_t target_;
    uint16_t port_ = 0;
    int listen_ = -1;
    // Read by the acceptor and every pump thread, set only by the destructor.
    std::atomic<bool> stop_{false};
    std::thread acceptor_;
    std::list<std::thread> pumps_;  // touched by the acceptor thread, then joined by the destructor
    // Mutable so the const captured() can lock it; it guards bytes_.
    mutable std::mutex mutex_;
    std::string bytes_;
};

}  // namespace sessiontest
