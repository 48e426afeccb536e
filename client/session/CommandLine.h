// The client's command line: ";"-separated key=value tokens naming the relay, the
// conference, the password, the display name and the transport mode. Pure functions;
// safe on any thread.
#pragma once

#include <string>
#include <string_view>

namespace session {

// The relay's default port on this machine; the launchers always pass a server.
inline constexpr std::u16string_view kDefaultServer = u"localhost:7780";

struct LaunchSettings {
    std::u16string server{kDefaultServer};
    std::u16string cname = u"demo";
    std::u16string csid = u"4806";
    std::u16string uname = u"guest";
    std::u16string connection = u"direct";  // "proxy" selects system-proxy mode
};

// Splits at every ";" (empty tokens vanish), each token at its first "="; keys are exact
// (case and spaces count), the last value of a key wins, unknown keys and tokens without
// "=" change nothing. Values cannot hold ";": there is no escaping.
LaunchSettings parseCommandLine(std::u16string_view text);

// "proxy" exactly selects system-proxy mode; anything else is direct mode.
bool isSystemProxyMode(std::u16string_view connection);

}  // namespace session
