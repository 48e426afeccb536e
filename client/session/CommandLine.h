// The client's command line: ";"-separated key=value tokens naming the relay, the
// conference, the password, the display name and the transport mode. Pure functions;
// safe on any thread. "server=tls://HOST[:PORT]" asks for TLS to the relay (port 7443 by
// default); "tlspin=FINGERPRINT" then accepts exactly the certificate with that SHA-256
// fingerprint instead of verifying it against the system's store and the host name.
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
    std::u16string tlspin{};                // empty: verify against the store and the name
};

// Splits at every ";" (empty tokens vanish), each token at its first "="; keys are exact
// (case and spaces count), the last value of a key wins, unknown keys and tokens without
// "=" change nothing. Values cannot hold ";": there is no escaping.
LaunchSettings parseCommandLine(std::u16string_view text);
// The same, starting from `base` instead of the defaults (a pasted text fills a form).
LaunchSettings parseCommandLine(std::u16string_view text, const LaunchSettings& base);

// What makes a parameter text unusable for a join, rather than quietly using defaults.
enum class LaunchFault {
    None,
    NoKnownKey,  // not empty, yet none of server, cname, csid, uname, connection
    BadServer,   // an empty host, or a port that is not a number from 1 to 65535
    BlankName,   // uname given but empty or only blanks
    BadPin,      // tlspin is not a SHA-256 fingerprint, or the server is not a tls:// one
};
LaunchFault checkLaunchText(std::u16string_view text);
// The checks that a filled-in form must pass: a server with a usable port, a name that is
// not blank, and a pin only for a tls:// server, written as a fingerprint.
LaunchFault checkLaunchSettings(const LaunchSettings& settings);
// True when `name` has a character other than blanks (spaces, tabs, line ends).
bool isUsableName(std::u16string_view name);

// "proxy" exactly selects system-proxy mode; anything else is direct mode.
bool isSystemProxyMode(std::u16string_view connection);

}  // namespace session
