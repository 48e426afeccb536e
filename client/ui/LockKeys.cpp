#include "client/ui/LockKeys.h"

#include <QGuiApplication>

// Xlib last: its macros (None, Bool, Status) clash with Qt names.
#include <X11/XKBlib.h>

namespace ui {

LockKeyState lockKeyState() {
    LockKeyState s;
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->display()) return s;
    unsigned int state = 0;
    if (XkbGetIndicatorState(x11->display(), XkbUseCoreKbd, &state) != Success) return s;
    // The core keyboard's first three indicators are Caps, Num and Scroll Lock.
    s.caps = state & 1u;
    s.num = state & 2u;
    s.scroll = state & 4u;
    return s;
}

}  // namespace ui
