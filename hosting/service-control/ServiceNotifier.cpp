/*
 * Sends one datagram holding the state text to the Unix socket that systemd names in
 * NOTIFY_SOCKET. The socket is opened and closed within the call.
 */
#include "hosting/service-control/ServiceNotifier.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace hosting {

NotifyResult notifyServiceManager(std::string_view state, int& error) {
    error = 0;
    const char* path = std::getenv("NOTIFY_SOCKET");
    if (!path || !*path) return NotifyResult::NoManager;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    size_t len = std::strlen(path);
    // A path that would fill sun_path is refused, because its length must fit in the address
    // below. Only absolute paths and abstract names starting with '@' are accepted.
    if (len >= sizeof addr.sun_path || (path[0] != '/' && path[0] != '@')) {
        error = EINVAL;
        return NotifyResult::Failed;
    }
    std::memcpy(addr.sun_path, path, len);
    if (path[0] == '@') addr.sun_path[0] = '\0';  // abstract namespace
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = errno;
        return NotifyResult::Failed;
    }
    ssize_t n = sendto(fd, state.data(), state.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&addr),
                       static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + len));
    if (n < 0) error = errno;
    close(fd);
    return n < 0 ? NotifyResult::Failed : NotifyResult::Sent;
}

}  // namespace hosting
