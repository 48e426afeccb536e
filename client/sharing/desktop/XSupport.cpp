#include "client/sharing/desktop/XSupport.h"

#include <X11/Xlib.h>

#include <mutex>

namespace capture {

namespace {

thread_local bool lastError = false;

int recordError(Display*, XErrorEvent*) {
    lastError = true;
    return 0;
}

// Xlib must be made thread-safe before any other call: several threads of the client each
// keep their own connection.
[[maybe_unused]] const int threadsReady = XInitThreads();

}  // namespace

void installXErrorHandler() {
    static std::once_flag once;
    std::call_once(once, [] { XSetErrorHandler(recordError); });
}

bool takeXError() {
    const bool e = lastError;
    lastError = false;
    return e;
}

}  // namespace capture
