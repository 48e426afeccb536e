/*
 * Waits for X events or input on other descriptors, checking Xlib's own queue last so an event
 * already read off the socket is not slept through.
 */
#include "qvwphook/XEventWait.h"

#include <poll.h>

#include <cerrno>
#include <vector>

namespace qvwp {

XWaitResult waitForXEvents(Display* dpy, std::span<const int> others, int timeoutMs) {
    // XPending flushes and moves whatever the transport has read into the event queue.
    const bool queued = XPending(dpy) > 0;
    std::vector<pollfd> fds;
    fds.reserve(others.size() + 1);
    fds.push_back({ConnectionNumber(dpy), POLLIN, 0});
    for (int fd : others) fds.push_back({fd, POLLIN, 0});
    int n;
    do {
        // With events already queued the timeout is 0, so poll only checks the other descriptors.
        n = ::poll(fds.data(), fds.size(), queued ? 0 : timeoutMs);
    } while (n < 0 && errno == EINTR);
    // Other descriptors are checked before the X connection, so otherReady wins.
    for (std::size_t i = 1; n > 0 && i < fds.size(); ++i)
        if (fds[i].revents) return XWaitResult::otherReady;
    if (queued || (n > 0 && fds[0].revents)) return XWaitResult::xEvents;
    return XWaitResult::timedOut;
}

}  // namespace qvwp
