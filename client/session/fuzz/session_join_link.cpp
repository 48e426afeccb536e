// Fuzz target: a marivolte: link as a web page or anyone else may write it. An accepted
// link's values must be ones the command line carries back unchanged.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "client/session/CommandLine.h"
#include "client/session/JoinLink.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto parsed = session::parseJoinLink(text);
    if (const auto* link = std::get_if<session::JoinLink>(&parsed)) {
        const session::LaunchSettings s = session::parseCommandLine(session::toParameterText(*link));
        if (s.server != link->server || s.cname != link->cname || s.csid != link->csid || s.uname != link->uname)
            __builtin_trap();
        for (const auto* v : {&link->server, &link->cname, &link->csid, &link->uname}) {
            if (v->size() > session::kJoinLinkValueLimit) __builtin_trap();
        }
    } else if (std::get<std::u16string>(parsed).empty()) {
        __builtin_trap();
    }
    return 0;
}
