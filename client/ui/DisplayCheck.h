// displayUnavailable: why the client could open no window (no X display to reach), checked
// before Qt starts, whose X11 platform would otherwise abort the program with a core dump.
// Main thread, before the application object exists.
#pragma once

#include <string>

namespace ui {

// Empty when a window can be opened (or when Qt uses another platform than X11, which
// reports for itself); otherwise the reason, for standard error.
std::string displayUnavailable();

}  // namespace ui
