#include "client/session/JoinLink.h"

#include <array>
#include <optional>

#include "wire/Utf.h"

namespace session {

namespace {

// Longer links are not meeting links: four values of 259 characters, each UTF-8 character
// percent-encoded, stay far below this.
constexpr std::size_t kMaxLinkBytes = 16384;

constexpr std::string_view kPrefix = "marivolte://join";
// The order matters: a value's slot in parseJoinLink is its index here, the first kRequiredKeys
// entries are the mandatory ones, and the JoinLink is built from slots 0 to 4 in this order.
constexpr std::array<std::string_view, 5> kKeys = {"server", "cname", "csid", "uname", "tlspin"};
constexpr std::size_t kRequiredKeys = 4;  // tlspin may be absent

std::u16string refused(std::u16string_view why) {
    return u"This meeting link cannot be used: " + std::u16string(why);
}

std::u16string ascii(std::string_view s) { return std::u16string(s.begin(), s.end()); }

// Only the characters of `s` are folded to lower case, so `prefix` must be given in lower case.
bool startsWithNoCase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = s[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Form decoding: "%XX" is a byte, "+" a space; none on a bad escape.
std::optional<std::string> percentDecode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out.push_back(' ');
        } else if (s[i] == '%') {
            // An escape needs two characters after "%", so "ab%4" is refused. Example: "a%2Bb+c"
            // decodes to "a+b c".
            if (i + 2 >= s.size()) return std::nullopt;
            const int hi = hexDigit(s[i + 1]), lo = hexDigit(s[i + 2]);
            if (hi < 0 || lo < 0) return std::nullopt;
            out.push_back(static_cast<char>(hi * 16 + lo));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

// UTF-8 to UTF-16; none when the bytes are not well-formed UTF-8 (the conversion replaces
// bad sequences, so a text that does not survive the round trip was not UTF-8).
std::optional<std::u16string> strictUtf8(const std::string& bytes) {
    std::u16string text = wire::utf8ToUtf16(bytes);
    if (wire::utf16ToUtf8(text) != bytes) return std::nullopt;
    return text;
}

}  // namespace

std::variant<JoinLink, std::u16string> parseJoinLink(std::string_view link) {
    if (link.size() > kMaxLinkBytes) return refused(u"it is too long.");
    if (!startsWithNoCase(link, kPrefix)) return refused(u"it does not start with \"marivolte://join?\".");
    std::string_view rest = link.substr(kPrefix.size());
    if (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    if (rest.empty() || rest.front() != '?') return refused(u"it does not start with \"marivolte://join?\".");
    rest.remove_prefix(1);
    if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);

    std::array<std::optional<std::u16string>, kKeys.size()> values;
    while (!rest.empty()) {
        const std::size_t amp = rest.find('&');
        const std::string_view pair = rest.substr(0, amp);
        rest = amp == std::string_view::npos ? std::string_view{} : rest.substr(amp + 1);
        if (pair.empty()) continue;
        const std::size_t eq = pair.find('=');
        // The key is decoded before matching, so a percent-encoded key matches the same entry as
        // its plain spelling.
        const std::optional<std::string> key = percentDecode(pair.substr(0, eq));
        if (!key) return refused(u"it has a bad percent escape.");
        std::size_t index = 0;
        while (index < kKeys.size() && kKeys[index] != *key) ++index;
        if (index == kKeys.size()) continue;  // not ours: links may carry more than we need
        const std::u16string name = ascii(kKeys[index]);
        // A repeated key is refused before its value is decoded, even when both values are the
        // same.
        if (values[index]) return refused(u"it gives " + name + u" twice.");
        const std::optional<std::string> bytes =
            percentDecode(eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1));
        if (!bytes) return refused(u"the value of " + name + u" has a bad percent escape.");
        std::optional<std::u16string> text = strictUtf8(*bytes);
        if (!text) return refused(u"the value of " + name + u" is not UTF-8 text.");
        if (text->find(u';') != std::u16string::npos)
            return refused(u"the value of " + name + u" contains \";\", which the client's command line cannot carry.");
        for (char16_t c : *text) {
            if (c < 0x20 || c == 0x7f) return refused(u"the value of " + name + u" contains a control character.");
        }
        // The limit is counted in UTF-16 code units after decoding, not in the link's bytes.
        if (text->size() > kJoinLinkValueLimit)
            return refused(u"the value of " + name + u" is longer than 259 characters.");
        values[index] = std::move(*text);
    }
    for (std::size_t i = 0; i < kRequiredKeys; ++i) {
        if (!values[i]) return refused(u"it has no " + ascii(kKeys[i]) + u" value.");
    }
    return JoinLink{std::move(*values[0]), std::move(*values[1]), std::move(*values[2]), std::move(*values[3]),
                    values[4] ? std::move(*values[4]) : std::u16string()};
}

std::u16string toParameterText(const JoinLink& link) {
    // The ";" separator is unambiguous for links that came from parseJoinLink, which refuses any
    // value containing ";".
    std::u16string text = u"server=" + link.server + u";cname=" + link.cname + u";csid=" + link.csid + u";uname=" + link.uname;
    if (!link.tlspin.empty()) text += u";tlspin=" + link.tlspin;
    return text;
}

}  // namespace session
