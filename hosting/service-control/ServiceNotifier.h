// Reports a service's state to systemd through $NOTIFY_SOCKET (the stand-in for reporting a
// service status); any thread may call it.
#pragma once

#include <string_view>

namespace hosting {

enum class NotifyResult { Sent, NoManager, Failed };

// Sends lines such as "READY=1\nSTATUS=running". NoManager when the process was not started
// with a notification socket; Failed with `error` set when the datagram could not be sent.
NotifyResult notifyServiceManager(std::string_view state, int& error);

}  // namespace hosting
