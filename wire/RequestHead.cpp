/*
 * Reads and writes the short head that opens a tunnel link. parseRequestHead picks the form by the
 * head's first word. A CONNECT head carries no request; an HTTP head carries link word, tunnel id
 * and conference name as its first three path components; a greeting carries them on its second to
 * fourth lines. The writers build the matching forms, with names escaped by percentEncode as four
 * hex digits per character.
 */
#include "wire/RequestHead.h"

#include <vector>

#include "wire/Utf.h"

namespace wire {

namespace {

// Tokens between any of `delimiters`; runs of delimiters give no empty token.
std::vector<std::string_view> splitTokens(std::string_view text, std::string_view delimiters) {
    std::vector<std::string_view> tokens;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t start = text.find_first_not_of(delimiters, pos);
        if (start == std::string_view::npos) break;
        std::size_t end = text.find_first_of(delimiters, start);
        if (end == std::string_view::npos) end = text.size();
        tokens.push_back(text.substr(start, end - start));
        // The next search starts at the delimiter, so a run such as an empty line between CRLFs is
        // skipped and gives no token.
        pos = end;
    }
    return tokens;
}

// Returns -1 for a non-hex character, which percentDecode tests before using the value.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Checked after conversion, so the bound counts UTF-16 code units; one field over it rejects the
// whole head.
bool withinLimit(const LinkRequest& r) {
    return r.linkWord.size() <= kMaxHeadValue && r.tunnelId.size() <= kMaxHeadValue &&
           r.conferenceName.size() <= kMaxHeadValue;
}

// The first line holds the product word; the next three are link word, tunnel id and conference
// name as UTF-8, and later lines are ignored.
std::optional<LinkRequest> parseGreeting(std::string_view head) {
    const auto lines = splitTokens(head, "\r\n");
    if (lines.size() < 4) return std::nullopt;
    LinkRequest request{utf8ToUtf16(lines[1]), utf8ToUtf16(lines[2]), utf8ToUtf16(lines[3])};
    if (!withinLimit(request)) return std::nullopt;
    return request;
}

// For "GET /wpsdln/T1/Room+A?x=1 HTTP/1.1" the query is cut and the request holds wpsdln, T1 and
// "Room A"; the link word is read as Latin-1, not percent-decoded.
std::optional<LinkRequest> parseHttp(std::string_view head) {
    const auto lines = splitTokens(head, "\r\n");
    if (lines.empty()) return std::nullopt;
    const auto requestLine = splitTokens(lines[0], " ");
    if (requestLine.size() < 2) return std::nullopt;
    std::string_view path = requestLine[1];
    path = path.substr(0, path.find('?'));
    const auto components = splitTokens(path, "/");
    if (components.size() < 3) return std::nullopt;
    LinkRequest request{latin1ToUtf16(components[0]), percentDecode(components[1]),
                        percentDecode(components[2])};
    if (!withinLimit(request)) return std::nullopt;
    return request;
}

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Writes the most significant digit first: 0x2F with four digits uses shifts 12, 8, 4, 0 and gives
// "002F".
void appendHex(std::string& out, unsigned value, int digits) {
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out.push_back(kHexDigits[(value >> shift) & 0xF]);
}

bool isAsciiAlnum(char16_t c) {
    return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

bool isWhiteSpace(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

}  // namespace

// Matching is exact and case-sensitive; any other word gives LinkKind::None.
LinkKind linkKindOf(std::u16string_view linkWord) {
    if (linkWord == u"wpsdln" || linkWord == u"wpimd") return LinkKind::Downlink;
    if (linkWord == u"wpsuln" || linkWord == u"wpimu") return LinkKind::Uplink;
    return LinkKind::None;
}

std::size_t findHeadEnd(std::string_view buffered) { return buffered.find(kHeadEnd); }

// Prefixes match case-sensitively; a head that fits none keeps form at its default, and like
// CONNECT leaves request empty.
ParsedHead parseRequestHead(std::string_view head) {
    ParsedHead parsed;
    if (head.starts_with("CONNECT")) {
        parsed.form = HeadForm::Connect;
    } else if (head.starts_with("GET") || head.starts_with("POST")) {
        parsed.form = HeadForm::Http;
        parsed.request = parseHttp(head);
    } else if (head.starts_with(kProductWord)) {
        parsed.form = HeadForm::Greeting;
        parsed.request = parseGreeting(head);
    }
    return parsed;
}

// Writes the layout parseGreeting reads: product word, then each value on its own CRLF line, then
// kHeadEnd.
std::string greetingHead(std::u16string_view linkWord, std::u16string_view tunnelId,
                         std::u16string_view conferenceName) {
    std::string head(kProductWord);
    for (auto value : {linkWord, tunnelId, conferenceName}) {
        head += "\r\n";
        head += utf16ToUtf8(value);
    }
    head += kHeadEnd;
    return head;
}

std::string tunnelPath(std::u16string_view linkWord, std::u16string_view tunnelId,
                       std::u16string_view conferenceName) {
    return "/" + utf16ToLatin1(linkWord) + "/" + percentEncode(tunnelId) + "/" + percentEncode(conferenceName);
}

// Ends with an empty line; the Proxy-authorization header is added only for a non-empty value.
std::string connectRequest(std::u16string_view host, std::u16string_view port,
                           std::u16string_view proxyAuthorization) {
    std::string request = "CONNECT " + utf16ToLatin1(host) + ":" + utf16ToLatin1(port) +
                          " HTTP/1.0\r\nUser-agent: Mozilla/4.0\r\n";
    if (!proxyAuthorization.empty()) request += "Proxy-authorization: " + utf16ToLatin1(proxyAuthorization) + "\r\n";
    request += "\r\n";
    return request;
}

// "Room A/é" becomes "Room+A%002F%00E9": letters and digits stay, whitespace becomes '+', and any
// other character takes five bytes.
std::string percentEncode(std::u16string_view text) {
    std::string out;
    out.reserve(text.size() * 3);
    for (char16_t c : text) {
        if (isAsciiAlnum(c)) {
            out.push_back(static_cast<char>(c));
        } else if (isWhiteSpace(c)) {
            out.push_back('+');
        } else {
            out.push_back('%');
            appendHex(out, c, 4);  // "00" + two digits below 256, all four digits above
        }
    }
    return out;
}

// "%0041" gives 'A' and "%4E2D" gives U+4E2D; '+' becomes a space, so an encoded tab comes back as
// a space.
std::u16string percentDecode(std::string_view component) {
    std::u16string out;
    out.reserve(component.size());
    for (std::size_t i = 0; i < component.size(); ++i) {
        const char c = component[i];
        if (c == '+') {
            out.push_back(u' ');
            continue;
        }
        if (c == '%' && i + 4 < component.size()) {
            const int high = hexValue(component[i + 3]);
            const int low = hexValue(component[i + 4]);
            if (high >= 0 && low >= 0) {
                const int upperHigh = hexValue(component[i + 1]);
                const int upperLow = hexValue(component[i + 2]);
                unsigned value = static_cast<unsigned>(high * 16 + low);
                // The two leading digits are "00" in the 8-bit form; anything else that is
                // hex carries the high byte of a wider character.
                if (upperHigh >= 0 && upperLow >= 0) value |= static_cast<unsigned>(upperHigh * 16 + upperLow) << 8;
                out.push_back(static_cast<char16_t>(value));
                i += 4;
                continue;
            }
        }
        // Plain bytes, and a '%' without four following characters or whose last two are not hex,
        // are widened as Latin-1, so 0xE9 becomes U+00E9.
        out.push_back(static_cast<uint8_t>(c));
    }
    return out;
}

}  // namespace wire
