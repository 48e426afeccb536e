// JoinLink: the marivolte: link a meeting page offers to today's browsers, turned into the
// four values the browser launchers pass ("marivolte://join?server=S&cname=N&csid=I&uname=U",
// values percent-encoded UTF-8). Pure functions; safe on any thread.
#pragma once

#include <string>
#include <string_view>
#include <variant>

namespace session {

// Values of a marivolte://join?server=S&cname=N&csid=I&uname=U link (percent-decoded, UTF-8 → UTF-16).
// A link to a TLS relay has server=tls://HOST[:PORT] and may add tlspin=FINGERPRINT.
struct JoinLink {
    std::u16string server, cname, csid, uname;
    std::u16string tlspin{};  // empty: none
};

// The longest value a link may carry, in UTF-16 code units (the launchers' own limit).
inline constexpr std::size_t kJoinLinkValueLimit = 259;

// The link's values, or a message for the user saying what is wrong (e.g. a value containing ";").
// The scheme is matched without regard to case; the query is form-encoded ("+" is a space);
// all four keys must be present (empty values are allowed), each at most once (tlspin is
// optional); unknown keys are ignored. Refused: a value with ";" (the command line has no escaping), a control
// character, a bad percent escape, bytes that are not UTF-8, or more than the limit above.
std::variant<JoinLink, std::u16string> parseJoinLink(std::string_view link);

// The client's parameter text "server=S;cname=N;csid=I;uname=U" for the link's values, with
// ";tlspin=P" when the link pins a certificate.
std::u16string toParameterText(const JoinLink& link);

}  // namespace session
