// A datagram socket standing in for systemd's notification socket, for tests of the status
// that the service programs report. Test thread only.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include "hosting/testsupport/ServiceTestSupport.h"

namespace hostingtest {

class NotifySocket {
public:
    explicit NotifySocket(const fs::path& path) : path_(path) {
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    ~NotifySocket() { close(fd_); }
    // Reads datagrams until one holds `text`.
    bool waitFor(const std::string& text) {
        return hostingtest::waitFor([&] {
            char buf[512];
            ssize_t n;
            while ((n = recv(fd_, buf, sizeof buf, MSG_DONTWAIT)) > 0) {
                seen_.append(buf, static_cast<size_t>(n)).append("\n--\n");
            }
            return seen_.find(text) != std::string::npos;
        });
    }
    void forget() { seen_.clear(); }

private:
    fs::path path_;
    int fd_ = -1;
    std::string seen_;
};

}  // namespace hostingtest
