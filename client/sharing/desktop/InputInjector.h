// InputInjector: turns the remote controller's RFB key and pointer events into synthetic
// input of the presenter's X display through XTest, and releases modifier keys that are left
// down. Owns its own display connection; one thread at a time (the sharing host thread for
// remote input, the capture thread for the release at shut-down).
#pragma once

#include <cstdint>
#include <string>

struct _XDisplay;

namespace capture {

class InputInjector {
public:
    // Opens the display named by DISPLAY (or `display`); ok() tells whether that worked and
    // XTest is there. Injection calls on a failed injector do nothing.
    explicit InputInjector(const char* display = nullptr);
    ~InputInjector();
    InputInjector(const InputInjector&) = delete;
    InputInjector& operator=(const InputInjector&) = delete;

    bool ok() const { return dpy_ != nullptr; }

    // An RFB key symbol. Latin-1 characters get the Shift state their key needs for the
    // duration of the event; other symbols go through the keymap. Unknown symbols, and
    // Delete pressed with Control and Alt held (which means nothing on X11), are dropped.
    // Returns whether a key was sent.
    bool injectKey(std::uint32_t keysym, bool down);
    // An RFB pointer event: move, then buttons that changed (left and right swapped when the
    // pointer map swaps them), then the wheel (bit 4 wins over bit 3).
    void injectPointer(std::uint8_t mask, int x, int y);
    // Releases Shift, Control and Alt keys that are down.
    void releaseModifiers();
    // Turns Caps Lock and Scroll Lock off when they are on.
    void clearLocks();

    std::uint8_t lastMask() const { return lastMask_; }

private:
    bool keyDown(unsigned keycode) const;
    void sendKeycode(unsigned keycode, bool down);
    unsigned keycodeOf(std::uint32_t keysym) const;
    bool buttonsSwapped() const;

    _XDisplay* dpy_ = nullptr;
    std::uint8_t lastMask_ = 0;
    int lastX_ = -1, lastY_ = -1;
};

// Whether the symbol is one of the non-character keys a remote controller may send.
bool isMappedKeysym(std::uint32_t keysym);

}  // namespace capture
