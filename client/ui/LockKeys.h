// The state of the Caps, Num and Scroll Lock keys for the status bar's indicators, read
// from the X server's keyboard indicators; all off where there is no X11 display (Qt's
// offscreen platform). User interface thread only.
#pragma once

namespace ui {

struct LockKeyState {
    bool caps = false, num = false, scroll = false;
};

LockKeyState lockKeyState();

}  // namespace ui
