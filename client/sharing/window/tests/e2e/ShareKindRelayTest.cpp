// What a viewer learns of the share through the real relay (with the real conference
// database): a real desktop share and a real window share ("Share Document") of a private
// Xvfb screen, one after the other, decoded by a real viewer. The init message's name tells
// the desktop ("host:display") from the document window (the bare computer name).
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "client/session/EOController.h"
#include "client/session/tests/RecordingUi.h"
#include "client/sharing/ShareName.h"
#include "client/sharing/desktop/AppShareViewer.h"
#include "client/sharing/desktop/DesktopShareHost.h"
#include "client/sharing/desktop/LockedImage.h"
#include "client/sharing/window/WindowShareHost.h"
#include "relay/tests/RelayHarness.h"
#include "tests/support/XvfbServer.h"
#include "wire/Utf.h"

// Xlib's macros clash with names in the session headers: last.
#include <X11/Xlib.h>

#include "client/sharing/desktop/tests/XTestWindow.h"

using namespace std::chrono_literals;

namespace {

class ForwardingSender : public session::DataSender {
public:
    session::DataSender* target = nullptr;
    bool sendAudioData(uint16_t p, std::span<const uint8_t> d) override { return target->sendAudioData(p, d); }
    bool sendVideoData(uint16_t p, std::span<const uint8_t> d) override { return target->sendVideoData(p, d); }
    bool sendTypedData(uint8_t t, uint16_t p, std::span<const uint8_t> d) override { return target->sendTypedData(t, p, d); }
};

// The names of the inits the viewer took, in order.
class Names : public ViewerEvents {
public:
    void desktopNamed(std::u16string_view n) override {
        std::lock_guard lock(mutex_);
        names_.emplace_back(n);
        changed_.notify_all();
    }
    // Waits for the init number `index` (from 0) and returns its name.
    std::optional<std::u16string> wait(std::size_t index, std::chrono::milliseconds timeout = 20s) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, timeout, [&] { return names_.size() > index; })) return std::nullopt;
        return names_[index];
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::u16string> names_;
};

struct Presenter {
    sessiontest::RecordingUi ui;
    ForwardingSender forward;
    DesktopShareHost desktop{forward};
    windowshare::WindowShareHost window{forward};
    session::EOController controller{&ui, {nullptr, nullptr, &desktop, &window, nullptr}};
    Presenter() { forward.target = &controller; }
    ~Presenter() {
        controller.stopSession();
        window.shutdown();
    }
};

struct Viewer {
    sessiontest::RecordingUi ui;
    LockedImage image;
    Names names;
    AppShareViewer viewer{image, &names};
    session::EOController controller{&ui, {nullptr, nullptr, nullptr, nullptr, &viewer}};
};

template <typename P>
void identify(P& p, uint16_t port, const std::string& cname, std::u16string_view csid, std::u16string_view uname) {
    p.controller.connection().setIdentity({wire::widen("127.0.0.1:" + std::to_string(port)), wire::utf8ToUtf16(cname),
                                           std::u16string(csid), std::u16string(uname), u"direct"});
}

}  // namespace

TEST(ShareKindRelay, TheViewerTellsADesktopShareFromADocumentShare) {
    xtest::XvfbServer xvfb{640, 480, 24};
    if (!xvfb.ok()) GTEST_SKIP() << "Xvfb is not available";
    xvfb.makeDefault();
    relaytest::RelayProcess relay;
    ASSERT_TRUE(relay.waitListening()) << relay.err();
    const std::string name = relaytest::uniqueName("sharekind");
    relaytest::putConference({name, "Share kinds", "", "view", "pres"});

    // The "document window": mapped, focused, in front.
    xtest::TestWindow document(xvfb.display(), 60, 40, 240, 160, 0x2266AA);
    ASSERT_TRUE(document.dpy);
    XSetInputFocus(document.dpy, document.win, RevertToParent, CurrentTime);
    XSync(document.dpy, False);

    Presenter ann;
    ann.desktop.setSendingRate(100000);
    ann.window.setSendingRate(100000);
    ann.window.setPixelDepth(16);
    ann.window.setWindowProvider([&] { return static_cast<unsigned long>(document.win); });
    identify(ann, relay.port(), name, u"pres", u"Ann");
    ann.controller.startSession();
    ASSERT_TRUE(ann.ui.waitFor("members 1:Ann")) << ann.ui.dump();
    Viewer bob;
    identify(bob, relay.port(), name, u"view", u"Bob");
    bob.controller.startSession();
    ASSERT_TRUE(bob.ui.waitFor("members 1:Ann 2:Bob")) << bob.ui.dump();

    ann.controller.requestDesktopSharing();
    ASSERT_TRUE(bob.ui.waitFor("presenter 1")) << bob.ui.dump();
    const auto desktopName = bob.names.wait(0);
    ASSERT_TRUE(desktopName);
    EXPECT_EQ(sharing::surfaceFromName(*desktopName), sharing::SharedSurface::Desktop) << wire::utf16ToUtf8(*desktopName);
    EXPECT_EQ(bob.viewer.connection().width(), 640);
    ann.controller.endDesktopSharing();
    ASSERT_TRUE(bob.ui.waitFor("presenter ended")) << bob.ui.dump();

    ann.controller.requestDocumentSharing();
    ASSERT_TRUE(ann.ui.waitFor("presenting desktop=0 document=1")) << ann.ui.dump();
    const auto documentName = bob.names.wait(1);
    ASSERT_TRUE(documentName) << bob.ui.dump();
    EXPECT_EQ(sharing::surfaceFromName(*documentName), sharing::SharedSurface::Unknown) << wire::utf16ToUtf8(*documentName);
    // The framebuffer is the window's: this is the document share's picture.
    for (int i = 0; i < 400 && bob.viewer.connection().width() != 240; ++i) std::this_thread::sleep_for(25ms);
    EXPECT_EQ(bob.viewer.connection().width(), 240);
    EXPECT_EQ(bob.viewer.connection().height(), 160);
    ann.controller.endDocumentSharing();
    bob.controller.stopSession();
}
