// XEventWait: blocks until an Xlib connection has an event to read or another descriptor is
// ready, without losing an event that Xlib has already taken off the socket. Call it on the
// thread that owns the connection.
#pragma once

#include <X11/Xlib.h>

#include <span>

namespace qvwp {

enum class XWaitResult { xEvents, otherReady, timedOut };

// Flushes the connection's output, then waits up to timeoutMs (negative: no limit) for an
// event on dpy or input on one of others; otherReady wins when both are ready, so a stop
// request is not starved by a stream of events. The check of Xlib's own queue is the last
// Xlib call before blocking: anything that flushes can also read the socket into the
// library's buffer, after which poll() on the descriptor sleeps through an event that is
// already there.
XWaitResult waitForXEvents(Display* dpy, std::span<const int> others, int timeoutMs);

}  // namespace qvwp
