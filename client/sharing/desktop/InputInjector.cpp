/*
 * Injects remote key and pointer events into an X display through the XTest extension, over a
 * display connection the injector opens itself, and clears modifier and lock state. injectKey
 * handles Latin-1 characters by pressing or lifting Shift around the key press, as the key's first
 * two levels need. Other keys pass only if isMappedKeysym accepts them, and are then sent as their
 * plain keycode. injectPointer remembers the last position and button mask, so only motion and
 * button changes reach the server. Each public injection and release method returns early when the
 * display or XTest could not be had.
 */
#include "client/sharing/desktop/InputInjector.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <cstdio>

#include "client/session/Trace.h"

namespace capture {

// Accepts a fixed set of single values plus four contiguous ranges; every value below these,
// including all Latin-1 characters, returns false.
bool isMappedKeysym(std::uint32_t s) {
    switch (s) {
    case 0xFF08: case 0xFF09: case 0xFF0B: case 0xFF0D: case 0xFF13: case 0xFF1B: case 0xFFFF:
    case 0xFF21: case 0xFF2E: case 0xFF60: case 0xFF61: case 0xFF62: case 0xFF63: case 0xFF6A:
    case 0xFF6B: case 0xFF80: case 0xFF89: case 0xFF8D: case 0xFFE1: case 0xFFE2: case 0xFFE3:
    case 0xFFE4: case 0xFFE9: case 0xFFEA:
        return true;
    default: break;
    }
    return (s >= 0xFF50 && s <= 0xFF57) || (s >= 0xFF91 && s <= 0xFF9F) || (s >= 0xFFAA && s <= 0xFFB9) ||
           (s >= 0xFFBE && s <= 0xFFD5);
}

// On any failure dpy_ stays null, so ok() is false and later calls return early; a display without
// XTest is closed again rather than kept.
InputInjector::InputInjector(const char* display) {
    dpy_ = XOpenDisplay(display);
    if (!dpy_) return;
    int ev, err, major, minor;
    if (!XTestQueryExtension(dpy_, &ev, &err, &major, &minor)) {
        XCloseDisplay(dpy_);
        dpy_ = nullptr;
        return;
    }
    // Injected events must not wait behind another client's server grab.
    XTestGrabControl(dpy_, True);
}

InputInjector::~InputInjector() {
    if (dpy_) XCloseDisplay(dpy_);
}

// Returns 0 when no key on the display produces the symbol; every caller treats 0 as "cannot
// send".
unsigned InputInjector::keycodeOf(std::uint32_t keysym) const { return XKeysymToKeycode(dpy_, keysym); }

// XQueryKeymap fills 32 bytes with one bit per keycode, so 0 and anything above 255 are out of
// range; keycode 50 is bit 2 of byte 6.
bool InputInjector::keyDown(unsigned keycode) const {
    if (keycode == 0 || keycode > 255) return false;
    char keys[32];
    XQueryKeymap(dpy_, keys);
    return keys[keycode / 8] & (1 << (keycode % 8));
}

void InputInjector::sendKeycode(unsigned keycode, bool down) {
    XTestFakeKeyEvent(dpy_, keycode, down ? True : False, CurrentTime);
}

bool InputInjector::injectKey(std::uint32_t keysym, bool down) {
    if (!dpy_) return false;
    // In these two ranges a keysym equals its character code; control codes and 127 to 159 fall
    // through to the mapped-symbol path, which refuses them.
    const bool latin1 = (keysym >= 32 && keysym <= 126) || (keysym >= 160 && keysym <= 255);
    if (latin1) {
        const unsigned kc = keycodeOf(keysym);
        if (kc == 0) return false;
        bool needShift;
        // Level 0 of group 0 is the unshifted symbol and level 1 the shifted one; on a US layout
        // '!' is level 1 of the '1' key, so needShift becomes true.
        if (XkbKeycodeToKeysym(dpy_, kc, 0, 0) == keysym) needShift = false;
        else if (XkbKeycodeToKeysym(dpy_, kc, 0, 1) == keysym) needShift = true;
        else return false;  // the layout cannot type it with Shift alone
        // A release sends only the key, because Shift was already put back right after the press.
        if (!down) {
            sendKeycode(kc, false);
            XFlush(dpy_);
            return true;
        }
        const unsigned shiftL = keycodeOf(XK_Shift_L), shiftR = keycodeOf(XK_Shift_R);
        bool pressed = false, releasedL = false, releasedR = false;
        if (needShift) {
            // Shift is pressed only when neither side is down, and only on the left key; a Shift
            // that is already held is left alone.
            if (!keyDown(shiftL) && !keyDown(shiftR) && shiftL) {
                sendKeycode(shiftL, true);
                pressed = true;
            }
        } else {
            // For an unshifted symbol a held Shift is lifted just for the press and pressed again
            // afterwards, so a held Shift does not turn 'a' into 'A'.
            if (keyDown(shiftL)) {
                sendKeycode(shiftL, false);
                releasedL = true;
            }
            // Comparing with shiftL stops a layout that puts both Shift symbols on one keycode
            // from releasing and re-pressing that key twice.
            if (shiftR != shiftL && keyDown(shiftR)) {
                sendKeycode(shiftR, false);
                releasedR = true;
            }
        }
        sendKeycode(kc, true);
        // The Shift state goes back right after the press, so the change covers only this one key
        // event.
        if (pressed) sendKeycode(shiftL, false);
        if (releasedL) sendKeycode(shiftL, true);
        if (releasedR) sendKeycode(shiftR, true);
        XFlush(dpy_);
        return true;
    }
    if (!isMappedKeysym(keysym)) return false;
    // Only the press is refused; a Delete release still goes through, so no key is left down.
    if (keysym == XK_Delete && down) {
        const bool ctrl = keyDown(keycodeOf(XK_Control_L)) || keyDown(keycodeOf(XK_Control_R));
        const bool alt = keyDown(keycodeOf(XK_Alt_L)) || keyDown(keycodeOf(XK_Alt_R));
        if (ctrl && alt) {
            session::trace("InputInjector::injectKey Ctrl+Alt+Del has no meaning on X11; dropped");
            return false;
        }
    }
    const unsigned kc = keycodeOf(keysym);
    if (kc == 0) return false;
    sendKeycode(kc, down);
    XFlush(dpy_);
    return true;
}

bool InputInjector::buttonsSwapped() const {
    unsigned char map[32];
    // The map gives the logical button for each physical one; a first entry of 3 and a third of 1
    // means left and right are swapped.
    const int n = XGetPointerMapping(dpy_, map, sizeof map);
    return n >= 3 && map[0] == 3 && map[2] == 1;
}

void InputInjector::injectPointer(std::uint8_t mask, int x, int y) {
    if (!dpy_) return;
    // The -1,-1 start makes the first real position count as a change.
    if (x != lastX_ || y != lastY_) XTestFakeMotionEvent(dpy_, -1, x, y, CurrentTime);
    // XOR gives the buttons whose state flipped; with last 0b001 and now 0b101 it gives 0b100, so
    // only the right button is sent.
    const std::uint8_t changed = mask ^ lastMask_;
    // XTest presses physical buttons and the server applies the pointer map to them, so the
    // remote "left" is the physical button that the map turns into a logical left.
    const bool swapped = (changed & 5) && buttonsSwapped();
    if (changed & 1) XTestFakeButtonEvent(dpy_, swapped ? 3 : 1, (mask & 1) ? True : False, CurrentTime);
    if (changed & 2) XTestFakeButtonEvent(dpy_, 2, (mask & 2) ? True : False, CurrentTime);
    if (changed & 4) XTestFakeButtonEvent(dpy_, swapped ? 1 : 3, (mask & 4) ? True : False, CurrentTime);
    // Bits 3 and 4 are wheel steps, sent as a full press and release of button 4 or 5 on every
    // event that carries them.
    if (mask & 0x18) {
        const unsigned button = (mask & 0x10) ? 5 : 4;  // wheel down wins
        XTestFakeButtonEvent(dpy_, button, True, CurrentTime);
        XTestFakeButtonEvent(dpy_, button, False, CurrentTime);
    }
    XFlush(dpy_);
    // The wheel bits are not stored, so they never count as changed buttons on the next event.
    lastMask_ = mask & 7;
    lastX_ = x;
    lastY_ = y;
}

void InputInjector::releaseModifiers() {
    if (!dpy_) return;
    // Each of these keys that is down gets a release; XSync then waits until the server has
    // processed the releases.
    for (KeySym s : {XK_Shift_L, XK_Shift_R, XK_Control_L, XK_Control_R, XK_Alt_L, XK_Alt_R}) {
        const unsigned kc = keycodeOf(static_cast<std::uint32_t>(s));
        if (keyDown(kc)) sendKeycode(kc, false);
    }
    XSync(dpy_, False);
}

void InputInjector::clearLocks() {
    if (!dpy_) return;
    XkbStateRec state;
    // Caps Lock is read from the locked modifiers and turned off with one press and release; when
    // it is off, nothing is sent.
    if (XkbGetState(dpy_, XkbUseCoreKbd, &state) == Success && (state.locked_mods & LockMask)) {
        const unsigned kc = keycodeOf(XK_Caps_Lock);
        if (kc) {
            sendKeycode(kc, true);
            sendKeycode(kc, false);
        }
    }
    Bool on = False;
    // Scroll Lock has no modifier bit here, so its named indicator is read instead; passing False
    // creates the atom if it is missing.
    const Atom scroll = XInternAtom(dpy_, "Scroll Lock", False);
    if (XkbGetNamedIndicator(dpy_, scroll, nullptr, &on, nullptr, nullptr) && on) {
        const unsigned kc = keycodeOf(XK_Scroll_Lock);
        if (kc) {
            sendKeycode(kc, true);
            sendKeycode(kc, false);
        }
    }
    XSync(dpy_, False);
}

}  // namespace capture
