// Trace lines ("Class::operation") for developers: written to standard error when the
// environment variable MARIVOLTE_TRACE is set, dropped otherwise. Safe on any thread.
#pragma once

#include <string_view>

namespace session {

bool traceEnabled();
// Writes the line followed by CR LF, as one write so lines of two threads never mix.
void trace(std::string_view line);

}  // namespace session
