// The request heads that open a link and the relay's reply heads: building them (client
// side) and recognising them (relay side). Pure functions over bytes; safe on any thread.
//
// A head ends at the first CR LF CR LF. Three forms open a link: the greeting head
// ("Marivolte" + link word + tunnel id + conference name, UTF-8 lines), an HTTP GET/POST
// whose path carries the same three values in the percent form, and CONNECT, which the
// relay answers so a client may treat it as an HTTP proxy.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace wire {

constexpr std::string_view kHeadEnd = "\r\n\r\n";
constexpr std::string_view kProductWord = "Marivolte";
constexpr std::string_view kConnectReply = "HTTP/1.0 200 OK\r\n\r\n";
constexpr std::string_view kLinkReply =
    "HTTP/1.0 200 OK\r\nPragma: no-cache\r\nCache-Control: no-cache\r\n"
    "Content-Type: application/octet-stream\r\n\r\n";
static_assert(kLinkReply.size() == 102);

constexpr std::u16string_view kDownlinkWord = u"wpsdln";
constexpr std::u16string_view kUplinkWord = u"wpsuln";
// Longest value (link word, tunnel id, conference name) a head may carry, in characters.
constexpr std::size_t kMaxHeadValue = 255;

enum class LinkKind { None, Downlink, Uplink };
// "wpsdln"/"wpimd" name a downlink, "wpsuln"/"wpimu" an uplink; compared exactly, with case.
LinkKind linkKindOf(std::u16string_view linkWord);

enum class HeadForm { Connect, Http, Greeting, Unknown };

struct LinkRequest {
    std::u16string linkWord;
    std::u16string tunnelId;
    std::u16string conferenceName;
};

struct ParsedHead {
    HeadForm form = HeadForm::Unknown;
    // Present for a Greeting or Http head that carried all three values within their limits.
    std::optional<LinkRequest> request;
};

// Offset of the first CR LF CR LF in `buffered`, or npos while the head is incomplete.
std::size_t findHeadEnd(std::string_view buffered);

// Recognises a complete head (the bytes before its CR LF CR LF). A greeting with fewer than
// four lines, an HTTP request line with fewer than two tokens or a path with fewer than
// three components, and a value over kMaxHeadValue characters yield no request.
ParsedHead parseRequestHead(std::string_view head);

// --- the client's side -------------------------------------------------------------------

// "Marivolte\r\n" + link word + "\r\n" + tunnel id + "\r\n" + conference name + "\r\n\r\n", UTF-8.
std::string greetingHead(std::u16string_view linkWord, std::u16string_view tunnelId,
                         std::u16string_view conferenceName);

// The path "/" + link word + "/" + percent(tunnel id) + "/" + percent(conference name).
std::string tunnelPath(std::u16string_view linkWord, std::u16string_view tunnelId,
                       std::u16string_view conferenceName);

// "CONNECT host:port HTTP/1.0\r\nUser-agent: Mozilla/4.0\r\n[Proxy-authorization: ...\r\n]\r\n",
// one byte per character.
std::string connectRequest(std::u16string_view host, std::u16string_view port,
                           std::u16string_view proxyAuthorization);

// --- percent form ------------------------------------------------------------------------
// ASCII letters and digits stand for themselves, white space becomes "+", every other
// character below 256 becomes "%00" and two upper-case hex digits. A UTF-16 code unit of
// 256 or more is written as "%" and its four hex digits, so it cannot be mistaken for the
// "%00" form; the decoder reads such a unit back whole, and so gets the same name back that
// a greeting head carries.
std::string percentEncode(std::u16string_view text);
std::u16string percentDecode(std::string_view component);

}  // namespace wire
