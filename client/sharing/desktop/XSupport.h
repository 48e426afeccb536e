// X error handling shared by the desktop-sharing code: Xlib's default handler ends the
// process on any error, and windows vanish between two requests all the time. The handler
// installed here records the error for the calling thread instead. Any thread.
#pragma once

namespace capture {

// Makes Xlib thread-safe and installs the recording handler (once per process).
void installXErrorHandler();
// Whether an X error was recorded on this thread since the last call; clears it.
bool takeXError();

}  // namespace capture
