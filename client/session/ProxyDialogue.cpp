/*
 * Parses a proxy's CONNECT reply head into a status and an optional Basic realm, and builds the
 * Proxy-authorization value by passing user and password through Latin-1 bytes and Base64.
 */
#include "client/session/ProxyDialogue.h"

#include <algorithm>
#include <cctype>

#include "wire/Utf.h"

namespace session {

namespace {

// The cast to unsigned char keeps bytes above 127 a valid argument to std::toupper.
char upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

// Plain scan with ASCII case folding that returns the offset of the first match.
std::size_t findNoCase(std::string_view hay, std::string_view needle) {
    if (needle.size() > hay.size()) return std::string_view::npos;
    for (std::size_t i = 0; i + needle.size() <= hay.size(); ++i) {
        bool match = true;
        for (std::size_t j = 0; j < needle.size() && match; ++j) match = upper(hay[i + j]) == upper(needle[j]);
        if (match) return i;
    }
    return std::string_view::npos;
}

}  // namespace

ConnectReply parseConnectReply(std::string_view head) {
    ConnectReply reply;
    const std::size_t space = head.find(' ');
    if (space == std::string_view::npos) {
        reply.status = "999";
        return reply;
    }
    // Example: "HTTP/1.1 407 Proxy Authentication Required" gives "407". A head that ends sooner
    // yields fewer than three characters.
    reply.status = std::string(head.substr(space + 1, 3));
    if (reply.status != "407") return reply;
    constexpr std::string_view challenge = "PROXY-AUTHENTICATE: BASIC";
    const std::string_view fromSpace = head.substr(space);
    const std::size_t at = findNoCase(fromSpace, challenge);
    if (at == std::string_view::npos) return reply;
    // The realm is the raw parameter text after "Basic" and one space, up to the first CR or LF.
    // `Proxy-Authenticate: basic realm="x"` yields `realm="x"`, and a head with no line end runs
    // to its end.
    std::string_view realm = fromSpace.substr(at + challenge.size());
    if (!realm.empty() && realm.front() == ' ') realm.remove_prefix(1);
    realm = realm.substr(0, std::min(realm.find('\r'), realm.find('\n')));
    reply.realm = wire::latin1ToUtf16(realm);
    return reply;
}

std::string base64(std::string_view bytes) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const uint32_t v = uint32_t(uint8_t(bytes[i])) << 16 | uint32_t(uint8_t(bytes[i + 1])) << 8 | uint8_t(bytes[i + 2]);
        out += alphabet[v >> 18 & 63];
        out += alphabet[v >> 12 & 63];
        out += alphabet[v >> 6 & 63];
        out += alphabet[v & 63];
    }
    // One leftover byte gives two characters and "==", two give three characters and "=": "M"
    // becomes "TQ==", "Ma" becomes "TWE=".
    if (i < bytes.size()) {
        uint32_t v = uint32_t(uint8_t(bytes[i])) << 16;
        if (i + 1 < bytes.size()) v |= uint32_t(uint8_t(bytes[i + 1])) << 8;
        out += alphabet[v >> 18 & 63];
        out += alphabet[v >> 12 & 63];
        out += i + 1 < bytes.size() ? alphabet[v >> 6 & 63] : '=';
        out += '=';
    }
    return out;
}

std::u16string basicProxyAuthorization(std::u16string_view user, std::u16string_view password) {
    std::u16string joined(user);
    joined += u':';
    joined += password;
    // The Base64 text is ASCII only, so widening it through Latin-1 leaves it unchanged.
    return u"basic " + wire::latin1ToUtf16(base64(wire::utf16ToLatin1(joined)));
}

}  // namespace session
