// The X11 window source on a private Xvfb without a window manager: "in front" follows the
// input focus, and where the focus follows the pointer (PointerRoot, or the root window), the
// top-level window under the pointer is the one in front.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include "client/sharing/window/WindowSource.h"
#include "tests/support/XvfbServer.h"

namespace {

struct Display_ {
    Display* d = nullptr;
    ~Display_() {
        if (d) XCloseDisplay(d);
    }
};

Window topLevel(Display* d, int x, int y) {
    const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), x, y, 200, 150, 0, 0, 0xFFFFFF);
    XMapWindow(d, w);
    return w;
}

}  // namespace

TEST(X11WindowSource, InFrontFollowsTheFocusAndThePointerWhenTheFocusFollowsIt) {
    xtest::XvfbServer xvfb(800, 600, 24);
    if (!xvfb.ok()) GTEST_SKIP() << "Xvfb is not available";
    xvfb.makeDefault();
    Display_ x{XOpenDisplay(nullptr)};
    ASSERT_NE(x.d, nullptr);
    const Window shared = topLevel(x.d, 0, 0);
    // The shared area is a child of its top-level window, as the document page is.
    const Window page = XCreateSimpleWindow(x.d, shared, 10, 10, 100, 80, 0, 0, 0xFF0000);
    XMapWindow(x.d, page);
    const Window other = topLevel(x.d, 400, 300);
    XSync(x.d, False);
    auto source = windowshare::openX11WindowSource(page);
    ASSERT_NE(source, nullptr);
    const Window root = DefaultRootWindow(x.d);

    struct Case {
        const char* what;
        Window focus;
        int pointerX, pointerY;
        bool inFront;
    };
    const Case cases[] = {
        {"focus on the shared top-level", shared, 500, 350, true},
        {"focus on another top-level", other, 50, 50, false},
        {"focus follows the pointer, pointer on the shared window", PointerRoot, 50, 50, true},
        {"focus follows the pointer, pointer on the other window", PointerRoot, 450, 350, false},
        {"focus follows the pointer, pointer on the bare screen", PointerRoot, 700, 50, false},
        {"focus on the root, pointer on the shared window", root, 150, 100, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        XSetInputFocus(x.d, c.focus, RevertToPointerRoot, CurrentTime);
        XWarpPointer(x.d, None, root, 0, 0, 0, 0, c.pointerX, c.pointerY);
        XSync(x.d, False);
        const auto state = source->state();
        EXPECT_TRUE(state.visible);
        EXPECT_EQ(state.inFront, c.inFront);
    }
}
