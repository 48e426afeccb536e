// The client's side of an HTTP proxy's CONNECT dialogue: reading the proxy's reply head
// and building the Basic Proxy-authorization value. Pure functions; safe on any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace session {

struct ConnectReply {
    std::string status;                  // the three characters after the first space; "999" without one
    std::optional<std::u16string> realm; // set for a 407 with a Basic challenge
};

// `head` is the reply head without its final CR LF CR LF.
ConnectReply parseConnectReply(std::string_view head);

// Standard Base64 with "=" padding, on one line.
std::string base64(std::string_view bytes);

// "basic " + Base64 of user ":" password, each character taken as one byte (codes above
// 255 become "?"). The encoding stays on one line: a CR LF inside a header value would end
// the request head early.
std::u16string basicProxyAuthorization(std::u16string_view user, std::u16string_view password);

}  // namespace session
