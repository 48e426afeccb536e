/*
 * Parses and checks the client's ";"-separated key=value launch text. parseCommandLine walks the
 * tokens and overwrites fields of a copy of the base settings, so fields the text does not name
 * keep their base values. checkLaunchText first requires at least one known key, then parses from
 * the defaults and passes the result to checkLaunchSettings. checkLaunchSettings validates the
 * server's host and port, the display name and the pin. All functions work on views and copies and
 * share no state.
 */
#include "client/session/CommandLine.h"

#include "client/session/LinkSocket.h"
#include "client/session/TlsChannel.h"

namespace session {

namespace {

// Must name the same keys parseCommandLine assigns. A key handled there but missing here would
// make a text holding only that key fail with NoKnownKey.
bool isKnownKey(std::u16string_view key) {
    return key == u"server" || key == u"cname" || key == u"csid" || key == u"uname" || key == u"connection" ||
           key == u"tlspin";
}

// Besides ASCII white space, the ideographic space U+3000 and the no-break space U+00A0 count as
// blank, so a name made only of those is rejected.
bool isBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == 0x3000 || c == 0xA0; }

}  // namespace

LaunchSettings parseCommandLine(std::u16string_view text) { return parseCommandLine(text, LaunchSettings{}); }

LaunchSettings parseCommandLine(std::u16string_view text, const LaunchSettings& base) {
    LaunchSettings s = base;
    std::size_t pos = 0;
    // The "<=" lets the token after the last ";" be read, or the whole text when there is none.
    // After that, pos = end + 1 passes the size and the loop ends. "a=1;" yields "a=1" and then an
    // empty token, which has no "=" and is skipped.
    while (pos <= text.size()) {
        std::size_t end = text.find(u';', pos);
        if (end == std::u16string_view::npos) end = text.size();
        const std::u16string_view token = text.substr(pos, end - pos);
        pos = end + 1;
        // The split is at the first "=", so "uname=a=b" sets uname to "a=b", and "=x" gives an
        // empty key that matches nothing.
        const std::size_t eq = token.find(u'=');
        if (eq == std::u16string_view::npos) continue;
        const std::u16string_view key = token.substr(0, eq);
        std::u16string value(token.substr(eq + 1));
        if (key == u"server") s.server = std::move(value);
        else if (key == u"cname") s.cname = std::move(value);
        else if (key == u"csid") s.csid = std::move(value);
        else if (key == u"uname") s.uname = std::move(value);
        else if (key == u"connection") s.connection = std::move(value);
        else if (key == u"tlspin") s.tlspin = std::move(value);
    }
    return s;
}

bool isUsableName(std::u16string_view name) {
    for (char16_t c : name)
        if (!isBlank(c)) return true;
    return false;
}

LaunchFault checkLaunchSettings(const LaunchSettings& s) {
    // The host is whatever precedes the first colon once withoutTlsScheme has been applied;
    // without a colon the whole remainder is the host.
    const std::u16string_view server = withoutTlsScheme(s.server);
    const std::size_t colon = server.find(u':');
    const std::u16string_view host = server.substr(0, colon);
    if (host.empty() || !isUsableName(host)) return LaunchFault::BadServer;
    if (colon != std::u16string::npos) {
        const std::u16string_view port = server.substr(colon + 1);
        // At most five digits keeps value at most 99999, so the sum cannot overflow. "65536" fails
        // the range test, "0" is rejected, and "00080" passes as 80.
        if (port.empty() || port.size() > 5) return LaunchFault::BadServer;
        unsigned value = 0;
        for (char16_t c : port) {
            if (c < u'0' || c > u'9') return LaunchFault::BadServer;
            value = value * 10 + static_cast<unsigned>(c - u'0');
        }
        if (value == 0 || value > 65535) return LaunchFault::BadServer;
    }
    // The name is checked only after the server, so a text with both faults reports BadServer.
    if (!isUsableName(s.uname)) return LaunchFault::BlankName;
    // A pin on a plain link would protect nothing while looking as if it did.
    if (!s.tlspin.empty() && (!isTlsServer(s.server) || !parseFingerprint(s.tlspin))) return LaunchFault::BadPin;
    return LaunchFault::None;
}

LaunchFault checkLaunchText(std::u16string_view text) {
    bool known = false;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        std::size_t end = text.find(u';', pos);
        if (end == std::u16string_view::npos) end = text.size();
        const std::u16string_view token = text.substr(pos, end - pos);
        pos = end + 1;
        const std::size_t eq = token.find(u'=');
        if (eq != std::u16string_view::npos && isKnownKey(token.substr(0, eq))) known = true;
    }
    // For example, "foo=1" gives NoKnownKey, and "uname=  " passes this step and then gives
    // BlankName.
    if (!known) return LaunchFault::NoKnownKey;
    return checkLaunchSettings(parseCommandLine(text));
}

// The comparison is exact, so "Proxy" or " proxy" selects direct mode.
bool isSystemProxyMode(std::u16string_view connection) { return connection == u"proxy"; }

}  // namespace session
