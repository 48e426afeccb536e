// XTest injection on a private Xvfb: what the remote controller's keys and pointer become,
// as a focused window sees them.
#include <gtest/gtest.h>

#include "client/sharing/desktop/InputInjector.h"
#include "client/sharing/desktop/tests/XTestWindow.h"
#include "tests/support/XvfbServer.h"

using xtest::InputEvent;

namespace {

class Injection : public ::testing::Test {
protected:
    // Injects a move to (100, 100) inside the 400x300 window and takes the resulting event, so
    // each test starts with an empty event queue and the pointer over the window.
    void SetUp() override {
        if (!xvfb.ok()) GTEST_SKIP() << "Xvfb is not available";
        xvfb.makeDefault();
        window = std::make_unique<xtest::TestWindow>(xvfb.display(), 0, 0, 400, 300);
        ASSERT_TRUE(window->dpy);
        injector = std::make_unique<capture::InputInjector>();
        ASSERT_TRUE(injector->ok());
        injector->injectPointer(0, 100, 100);  // inside the window, so it gets the events
        window->collect(1);
    }
    // Short names for failure messages: kp, kr, bp and br for key and button press and release;
    // any other event type prints as mv.
    std::string describe(const std::vector<InputEvent>& evs) {
        std::string s;
        for (const auto& e : evs) {
            const char* t = e.type == KeyPress ? "kp" : e.type == KeyRelease ? "kr" : e.type == ButtonPress ? "bp"
                            : e.type == ButtonRelease ? "br" : "mv";
            s += std::string(t) + ":" + std::to_string(e.detail) + " ";
        }
        return s;
    }
    xtest::XvfbServer xvfb;
    std::unique_ptr<xtest::TestWindow> window;
    std::unique_ptr<capture::InputInjector> injector;
};

}  // namespace

TEST_F(Injection, LatinCharactersGetTheShiftStateTheirKeyNeeds) {
    // Keycodes come from the window's keymap.
    const unsigned a = window->keycode(XK_a), shiftL = window->keycode(XK_Shift_L);
    // 'A' with Shift up: Shift pressed around the key only.
    injector->injectKey('A', true);
    auto evs = window->collect(3);
    ASSERT_EQ(evs.size(), 3u) << describe(evs);
    EXPECT_EQ(evs[0].type, KeyPress);
    EXPECT_EQ(evs[0].detail, shiftL);
    EXPECT_EQ(evs[1].type, KeyPress);
    EXPECT_EQ(evs[1].detail, a);
    EXPECT_TRUE(evs[1].state & ShiftMask);
    EXPECT_EQ(evs[2].type, KeyRelease);
    EXPECT_EQ(evs[2].detail, shiftL);
    // The release of 'A' sends only the release of the a key, since Shift was already let go after
    // the press.
    injector->injectKey('A', false);
    evs = window->collect(1);
    ASSERT_EQ(evs.size(), 1u);
    EXPECT_EQ(evs[0].type, KeyRelease);
    EXPECT_EQ(evs[0].detail, a);

    // 'a' while the remote holds Shift: Shift released for the key, then pressed again.
    injector->injectKey(XK_Shift_L, true);
    window->collect(1);
    injector->injectKey('a', true);
    evs = window->collect(3);
    ASSERT_EQ(evs.size(), 3u) << describe(evs);
    EXPECT_EQ(evs[0].type, KeyRelease);
    EXPECT_EQ(evs[0].detail, shiftL);
    EXPECT_EQ(evs[1].type, KeyPress);
    EXPECT_EQ(evs[1].detail, a);
    EXPECT_FALSE(evs[1].state & ShiftMask);
    EXPECT_EQ(evs[2].type, KeyPress);
    EXPECT_EQ(evs[2].detail, shiftL);

    // The end of a capture releases what is still down.
    injector->releaseModifiers();
    evs = window->collect(1);
    ASSERT_EQ(evs.size(), 1u);
    EXPECT_EQ(evs[0].type, KeyRelease);
    EXPECT_EQ(evs[0].detail, shiftL);
}

TEST_F(Injection, UnknownSymbolsAndCtrlAltDelAreDropped) {
    // Keysyms with no key in the keymap are refused with false, and nothing is sent.
    EXPECT_FALSE(injector->injectKey(0x1234567, true));  // not Latin-1, not in the keymap
    EXPECT_FALSE(injector->injectKey(0xFFC7 + 100, true));
    injector->injectKey(XK_Control_L, true);
    injector->injectKey(XK_Alt_L, true);
    window->collect(2);
    // With Control and Alt held, Delete is refused.
    EXPECT_FALSE(injector->injectKey(XK_Delete, true));
    injector->releaseModifiers();
    // Waits up to 500 ms for the modifier releases and checks that none of the collected events is
    // a Delete key.
    const auto evs = window->collect(3, std::chrono::milliseconds(500));
    for (const auto& e : evs) EXPECT_NE(e.detail, window->keycode(XK_Delete)) << describe(evs);
    // Delete alone goes through the keymap.
    EXPECT_TRUE(injector->injectKey(XK_Delete, true));
    const auto del = window->collect(1);
    ASSERT_EQ(del.size(), 1u);
    EXPECT_EQ(del[0].detail, window->keycode(XK_Delete));
    injector->injectKey(XK_Delete, false);
}

TEST_F(Injection, PointerMovesAndButtonsFollowTheMask) {
    struct Step {
        std::uint8_t mask;
        int x, y;
        std::vector<std::pair<int, unsigned>> expected;  // event type, button (0 for a move)
    };
    // Mask bits 1, 2 and 4 hold buttons 1, 2 and 3. Bit 8 clicks button 4, and 0x10 clicks button
    // 5 with an immediate release; when both are set (0x18), only button 5 is sent. A move comes
    // first and only when the position changes, and presses come before releases.
    const std::vector<Step> steps = {
        {1, 120, 130, {{MotionNotify, 0}, {ButtonPress, 1}}},
        {0, 120, 130, {{ButtonRelease, 1}}},  // same place: no move
        {4, 120, 130, {{ButtonPress, 3}}},
        {2, 120, 130, {{ButtonPress, 2}, {ButtonRelease, 3}}},
        {0, 121, 130, {{MotionNotify, 0}, {ButtonRelease, 2}}},
        {0x18, 121, 130, {{ButtonPress, 5}, {ButtonRelease, 5}}},  // wheel down wins
        {0x08, 121, 130, {{ButtonPress, 4}, {ButtonRelease, 4}}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE("mask " + std::to_string(s.mask));
        injector->injectPointer(s.mask, s.x, s.y);
        const auto evs = window->collect(s.expected.size());
        ASSERT_EQ(evs.size(), s.expected.size()) << describe(evs);
        for (std::size_t i = 0; i < evs.size(); ++i) {
            EXPECT_EQ(evs[i].type, s.expected[i].first);
            if (s.expected[i].second) {
                EXPECT_EQ(evs[i].detail, s.expected[i].second);
            }
            EXPECT_EQ(evs[i].x, s.x);
        }
        // After each step, 100 ms pass with no further event, so nothing beyond the expected
        // events was sent.
        EXPECT_TRUE(window->collect(1, std::chrono::milliseconds(100)).empty());
    }
}

TEST_F(Injection, SwappedButtonsStillGiveTheRemoteUsersLeftClick) {
    unsigned char map[64];
    const int n = XGetPointerMapping(window->dpy, map, sizeof map);  // the map covers every button
    ASSERT_GE(n, 3);
    // Swaps the first and third entries, so the X server's button 1 and button 3 trade places.
    std::swap(map[0], map[2]);
    ASSERT_EQ(XSetPointerMapping(window->dpy, map, n), MappingSuccess);
    XSync(window->dpy, False);
    injector->injectPointer(1, 100, 100);
    // Despite the swapped map, the window must see button 1 pressed and released, the button the
    // remote user pressed.
    injector->injectPointer(0, 100, 100);
    const auto evs = window->collect(2);
    ASSERT_EQ(evs.size(), 2u) << describe(evs);
    EXPECT_EQ(evs[0].type, ButtonPress);
    EXPECT_EQ(evs[0].detail, 1u);
    EXPECT_EQ(evs[1].detail, 1u);
}
