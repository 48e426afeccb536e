/*
 * Writes developer trace lines to standard error when an environment variable is set.
 */
#include "client/session/Trace.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace session {

bool traceEnabled() {
    // Read once, on the first call; later changes to the environment are ignored.
    static const bool enabled = std::getenv("MARIVOLTE_TRACE") != nullptr;
    return enabled;
}

void trace(std::string_view line) {
    if (!traceEnabled()) return;
    std::string out(line);
    out += "\r\n";
    [[maybe_unused]] auto n = ::write(STDERR_FILENO, out.data(), out.size());
}

}  // namespace session
