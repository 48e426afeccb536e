// Widget tests of the client's shell on Qt's offscreen platform: the frame's column rule,
// viewer mode, the title rule, chat sending and showing, links, the options and tip dialogs,
// message boxes handed to the user-interface thread, and the string tables.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <thread>

#include <QApplication>
#include <QComboBox>
#include <QDesktopServices>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenuBar>
#include <QMessageBox>
#include <QTextBlock>
#include <QTimer>
#include <QTranslator>

#include "client/ui/AppController.h"
#include "client/ui/CAboutDlg.h"
#include "client/ui/CJoinDialog.h"
#include "client/ui/CMainFrame.h"
#include "client/ui/CProxyAuthenticateDialog.h"
#include "client/ui/CShareViewerWnd.h"
#include "client/ui/DesktopSharingParts.h"
#include "client/sharing/InitMessage.h"
#include "client/sharing/desktop/RelayFrames.h"
#include "client/ui/CTip1Dialog.h"
#include "client/ui/ChatInputBox.h"
#include "client/ui/MsgEditCtrl.h"
#include "client/ui/CWMOptionsDialog.h"
#include "client/ui/Translations.h"
#include "client/ui/WMSettings.h"
#include "wire/ControlMessages.h"
#include "wire/Utf.h"
#include "tests/support/ProcessFolder.h"

using namespace ui;
namespace fs = std::filesystem;

// fontconfig keeps its caches for the life of the process; Qt never hands them back.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

// The settings folder for every test. XDG_CONFIG_HOME and the INI user scope both point here, and
// the Options and join-window tests write their files under it.
fs::path configFolder() {
    return xtest::processFolder("ui-tests");
}

// One QApplication for the whole test binary, made on the first call and never destroyed; each
// test calls app() first. argc and argv are static because QApplication keeps references to them
// for its whole life. The environment is set inside the initialiser, before the constructor,
// because Qt chooses its platform plugin during construction. QSettings::setPath also sends the
// INI user scope to the test folder, so openSettings() in the code under test writes there and not
// into the user's real folder.
QApplication& app() {
    static int argc = 1;
    static char name[] = "ui_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* instance = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("XDG_CONFIG_HOME", configFolder().c_str(), 1);
        auto* a = new QApplication(argc, argv);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QString::fromStdString(configFolder().string()));
        return a;
    }();
    return *instance;
}

// Five rounds of posted events and event processing, because a handled event can post more, such
// as a queued call that posts a layout message. A single round would leave those for later. Tests
// that need to wait longer, for a modal box or a viewer thread, loop on settle().
void settle() {
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

// Runs `f` on another thread, as the downlink or the video display would, and waits for it
// (the call itself must return without the user-interface thread's help).
void fromOtherThread(const std::function<void()>& f) {
    // Joining the thread right away blocks the user-interface thread, so whatever the call posts
    // there waits for the next settle(). Tests use that gap to check that nothing has changed
    // before the posted work runs.
    std::thread t(f);
    t.join();
}

// A downlink status record as the controller receives it: the message type and the payload decoded
// from UTF-16LE into text.
session::StatusRecord status(int type, const wire::Bytes& payload) { return {type, wire::utf16leToText(payload)}; }

// Runs `interact` with the next modal window once it is open.
void whenModal(std::function<void(QWidget*)> interact) {
    // A parentless timer that checks every 10 ms for an active modal widget. It keeps firing
    // inside the modal's own exec loop, which lets a test act on a dialog whose opening call has
    // not yet returned. Once a modal is present it stops, schedules its own deletion and runs
    // interact. Anything interact captures by reference must outlive that moment, which is why
    // callers loop on settle() or block in the opening call.
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, interact] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            poll->stop();
            poll->deleteLater();
            interact(modal);
        }
    });
    poll->start(10);
}

// The parts the controller drives, present but idle: the commands of present subsystems are
// enabled; what reaches the desktop host is recorded.
class IdleParts : public session::AudioConfManager,
                  public session::VideoConfManager,
                  public session::DesktopSharingHost,
                  public session::WindowSharingHost,
                  public session::SharingViewer {
public:
    // These calls do nothing, so starting or ending a share changes only the controller's and the
    // frame's state.
    void start() override {}
    void stop() override {}
    void startSending() override {}
    void stopSending() override {}
    void startCamera() override {}
    void stopCamera() override {}
    void sendInitialScreenAgain() override {}
    void init() override {}
    void releaseCapture() override {}
    void targetDocumentWindow() override {}
    bool running() const override { return false; }
    void stopLoop() override {}
    void reset() override {}
    void audioReceived(uint16_t, std::span<const uint8_t>) override {}
    void videoReceived(uint16_t, std::span<const uint8_t>) override {}
    // The one call with an effect: each input frame that the controller passes to the desktop host
    // appends its sender, so tests can count what got through.
    void inputReceived(uint16_t sender, std::span<const uint8_t>) override { inputFrom.push_back(sender); }
    void dataReceived(uint8_t, uint16_t, std::span<const uint8_t>) override {}
    // The same object serves as each of the five parts.
    session::ControllerParts wiring() { return {this, this, this, this, this}; }
    std::vector<uint16_t> inputFrom;
};

// Fixture of a running shell: a controller wired to IdleParts and a main frame shown at 1280 by
// 800, both rebuilt for every test.
struct Shell : ::testing::Test {
    IdleParts parts;
    std::unique_ptr<AppController> controller;
    std::unique_ptr<CMainFrame> frame;
    int quits = 0;
    int lastStatus = -1;

    void SetUp() override {
        app();
        // Removing the settings organisation folder under the test folder starts each test with no
        // stored settings, so the Options tests see the defaults.
        fs::remove_all(configFolder() / "Quorventis");
        controller = std::make_unique<AppController>(parts.wiring());
        // The quit action only counts its calls and keeps the last exit status; tests read quits
        // and lastStatus, and the process does not end.
        controller->setQuitAction([this](int status) {
            ++quits;
            lastStatus = status;
        });
        frame = std::make_unique<CMainFrame>();
        // The controller learns its windows before the frame learns its controller. The settle()
        // after show() lets the first layout run before any test measures columns.
        controller->attachWindows(frame.get(), frame->mainView());
        frame->setController(controller.get());
        frame->resize(1280, 800);
        frame->show();
        settle();
    }
    void TearDown() override {
        // The controller is destroyed first, so it is gone before the windows it was attached to;
        // settle() then handles the events still posted.
        controller.reset();
        frame.reset();
        settle();
    }
    // Delivers a JoinAccepted record with the given server version, topic and role, and an empty
    // third field, from another thread as the downlink would, then lets the user-interface thread
    // handle what the record posted.
    void joinAs(std::u16string_view role, std::u16string_view topic = u"Weekly review", std::u16string_view sver = u"2.0") {
        const auto accepted = status(wire::downlink::JoinAccepted,
                                     wire::buildJoinAccepted({std::u16string(sver), std::u16string(topic), u"", std::u16string(role)}));
        fromOtherThread([&] { controller->confJoined(accepted); });
        settle();
    }
    // Delivers any other downlink record the same way.
    void receive(int type, const wire::Bytes& payload) {
        const auto record = status(type, payload);
        fromOtherThread([&] { controller->statusReceived(record); });
        settle();
    }
    // The width shared by the three columns: the splitter's width minus its two bars.
    int splitterWidth() const { return frame->splitter()->width() - 2 * CFlatSplitterWnd::kBarWidth; }
};

// The real viewer parts put into the frame, as the application does: what the presenter's
// init message names reaches the shared page's tab through them.
struct SharedPage {
    // A viewer wired like the application's own: DesktopSharingParts put into the frame and driven
    // directly, with no relay.
    CMainFrame& frame;
    DesktopSharingParts sharing;
    explicit SharedPage(CMainFrame& f) : frame(f) { sharing.attach(&frame); }
    ~SharedPage() { sharing.parts().viewer->stop(); }
    QString text() const { return frame.tabView()->tabText(frame.tabView()->indexOf(frame.sharedScreenPanel())); }
    // A share starts: the presenter's init (0xC6) reaches the viewer.
    void start(std::u16string_view name) {
        session::SharingViewer* viewer = sharing.parts().viewer;
        viewer->start();
        // A 64 by 48 init message in the 16-bit wire pixel format with `name` as the shared
        // screen's name, handed to the viewer as the init relay frame from participant 2 on
        // another thread.
        const auto init = rfb::initMessage(64, 48, rfb::PixelFormat::wire16(), name);
        fromOtherThread([&] { viewer->dataReceived(relayframes::kInit, 2, init); });
    }
    void end() {
        sharing.parts().viewer->reset();
        settle();
    }
    bool waitFor(const QString& tab) {
        // Up to 500 rounds of settle() with a 20 ms sleep, about ten seconds, because the viewer
        // reads the init on its own thread and the tab's text changes only after that.
        for (int i = 0; i < 500 && text() != tab; ++i) {
            settle();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return text() == tab;
    }
    // Until the viewer has drawn the init's picture (and so has read its name).
    void settleViewer() {
        auto* window = sharing.viewerWindow();
        // The same budget as waitFor; the extra settle() afterwards delivers what the viewer
        // posted while drawing.
        for (int i = 0; i < 500 && !window->hasPicture(); ++i) {
            settle();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        settle();
        EXPECT_TRUE(window->hasPicture());
    }
};

// ---- layout -----------------------------------------------------------------------------

TEST_F(Shell, VideoColumnOpensForTheFirstTileAndClosesAfterTheLast) {
    const int total = splitterWidth();
    ASSERT_GT(total, 600);
    // Before any tile the video column is closed: the left column is 0 wide, the right one 260,
    // and the middle one takes the rest.
    EXPECT_EQ(frame->columnWidths(), QList<int>({0, total - 260, 260}));

    // The video display reports a tile on its own thread; nothing moves until the frame
    // handles the posted layout message.
    fromOtherThread([&] { controller->videoWindowAdded(4); });
    // Still the old widths: videoWindowAdded posted its layout message and returned.
    EXPECT_EQ(frame->columnWidths(), QList<int>({0, total - 260, 260}));
    settle();
    // After settle() the video column opens at 170, and the middle column gives up exactly that
    // width.
    EXPECT_EQ(frame->columnWidths(), QList<int>({170, total - 170 - 260, 260}));

    // A second tile changes nothing; a resize keeps the rule.
    fromOtherThread([&] { controller->videoWindowAdded(9); });
    settle();
    EXPECT_EQ(frame->columnWidths(), QList<int>({170, total - 170 - 260, 260}));
    // In a narrower window the side columns keep 170 and 260 and only the middle column shrinks;
    // narrower is measured after the new layout.
    frame->resize(1100, 760);
    settle();
    const int narrower = splitterWidth();
    EXPECT_EQ(frame->columnWidths(), QList<int>({170, narrower - 170 - 260, 260}));

    // Both tiles are removed in one call from the other thread; the column closes once the last
    // one is gone.
    fromOtherThread([&] {
        controller->videoWindowRemoved(4);
        controller->videoWindowRemoved(9);
    });
    settle();
    EXPECT_EQ(frame->columnWidths(), QList<int>({0, narrower - 260, 260}));
}

// ---- joining: title, role, version ------------------------------------------------------

// The title says who the window is: the own name after the rule's title.
TEST_F(Shell, TitleIsTopicOrConferenceNameThenApplicationTitle) {
    // The expected title is the topic if the join gives one, otherwise the conference name,
    // followed by the application title and the own name. The third case checks that a non-Latin
    // topic comes through unchanged.
    struct Case {
        std::u16string cname, topic;
        QString title;
    } cases[] = {
        {u"demo", u"Weekly review", "Weekly review - Marivolte Meeting - guest"},
        {u"design-2008", u"", "design-2008 - Marivolte Meeting - guest"},
        {u"x", u"\u5468\u4f1a", QString::fromUtf8("\u5468\u4f1a - Marivolte Meeting - guest")},
    };
    for (const Case& c : cases) {
        // A fresh LaunchSettings with only cname set, so the own name in the title is whatever the
        // default identity gives.
        session::LaunchSettings s;
        s.cname = c.cname;
        controller->connection().setIdentity(s);
        joinAs(u"presenter", c.topic);
        EXPECT_EQ(frame->windowTitle(), c.title);
    }
}

TEST_F(Shell, ViewerRoleRemovesPresentationMenuToolbarAndMyDocument) {
    struct Case {
        std::u16string role;
        bool viewer;
    } cases[] = {{u"viewer", true}, {u"presenter", false}, {u"", false}, {u"Viewer", false}};
    for (const Case& c : cases) {
        // A fresh controller and frame for each case, because a viewer join removes parts of the
        // frame.
        TearDown();
        SetUp();
        // Starting on tab 0 lets the check below show that viewer mode moves to the shared page.
        frame->tabView()->setCurrentIndex(0);
        joinAs(c.role);
        const bool hasMenu = frame->menuBar()->actions().contains(frame->presentationMenu()->menuAction());
        EXPECT_EQ(hasMenu, !c.viewer) << wire::utf16ToUtf8(c.role);
        EXPECT_EQ(frame->toolBar()->isVisible(), !c.viewer);
        EXPECT_EQ(frame->viewerMode(), c.viewer);
        if (c.viewer) {
            ASSERT_EQ(frame->tabView()->count(), 1);
            // The viewer's only tab is the shared page.
            EXPECT_EQ(frame->tabView()->tabText(0), "Shared Document");
            EXPECT_EQ(frame->tabView()->currentWidget(), frame->sharedScreenPanel());
            EXPECT_TRUE(frame->tabView()->isVisible());
        } else {
            // Presenters keep both tabs.
            EXPECT_EQ(frame->tabView()->count(), 2);
        }
    }
}

TEST_F(Shell, OlderServerShowsItsBoxThenClosesTheFrameAndEnds) {
    QString shown;
    // The box handler reads quits while the box is still open: the end must wait for the user's
    // OK.
    whenModal([&](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        ASSERT_NE(box, nullptr);
        shown = box->text();
        EXPECT_EQ(quits, 0);  // not before the user has read it
        box->button(QMessageBox::Ok)->click();
    });
    // A server version of 1.9 is refused with the box checked above.
    joinAs(u"presenter", u"t", u"1.9");
    // Up to 100 rounds for the box to open, be answered and the quit to follow.
    for (int i = 0; i < 100 && quits == 0; ++i) settle();
    EXPECT_EQ(shown, "Error: The server version is earlier than 2008.");
    EXPECT_EQ(quits, 1);
    // After the box the frame is hidden and its title is back to the bare application title.
    EXPECT_FALSE(frame->isVisible());
    EXPECT_EQ(frame->windowTitle(), "Marivolte Meeting");
}

// The downlink thread hands the box over and goes on; the program ends only after the user
// has confirmed it.
TEST_F(Shell, LoginFailedBoxIsShownByTheUiThreadAndTheEndWaitsForIt) {
    const auto refused = status(wire::downlink::JoinRefused, wire::buildJoinRefused(wire::kReasonWrongPassword));
    fromOtherThread([&] { controller->confJoinDenied(refused); });  // returns without any event processing
    // Nothing has ended yet, because the denial was only posted.
    EXPECT_EQ(quits, 0);
    QString shown;
    int quitsWhileOpen = -1;
    whenModal([&](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        ASSERT_NE(box, nullptr);
        shown = box->text();
        quitsWhileOpen = quits;
        box->button(QMessageBox::Ok)->click();
    });
    for (int i = 0; i < 100 && quits == 0; ++i) settle();
    EXPECT_EQ(shown, "Login Failed.\nReason: Wrong Password.");
    EXPECT_EQ(quitsWhileOpen, 0);
    EXPECT_EQ(quits, 1);
    // messageText leaves the English text as given, CR LF included, while the box itself showed a
    // plain line break.
    EXPECT_EQ(AppController::messageText(session::MessageKind::LoginFailed, u"Login Failed.\r\nReason: Wrong Password."),
              "Login Failed.\r\nReason: Wrong Password.");
}

// "Could not reach the server." is followed by the address tried and the system's reason,
// in every language; the first line is translated, the second stays as the system said it.
TEST(FailureTexts, TheCauseFollowsOnASecondLine) {
    app();
    const std::u16string text = u"Connection Failed: Could not reach the server.\n127.0.0.1:99999: invalid port";
    // One case per table, with the empty name standing for the English source. Each expected text
    // has a CR LF after the first line once it has gone through messageText, and the address and
    // the system's reason are untouched.
    struct Case {
        const char* table;
        QString expected;
    } cases[] = {
        {"", "Connection Failed: Could not reach the server.\r\n127.0.0.1:99999: invalid port"},
        {"zh_CN", QString::fromUtf8("连接失败：无法连接到服务器。\r\n127.0.0.1:99999: invalid port")},
        {"zh_TW", QString::fromUtf8("連線失敗：無法連線到伺服器。\r\n127.0.0.1:99999: invalid port")},
    };
    for (const Case& c : cases) {
        // Installed only for its own case and removed after it, so one table never answers for
        // another case.
        QTranslator t;
        if (*c.table) {
            ASSERT_TRUE(t.load(QStringLiteral(":/i18n/marivolte_") + c.table));
            QCoreApplication::installTranslator(&t);
        }
        EXPECT_EQ(AppController::messageText(session::MessageKind::ConnectionFailed, text), c.expected) << c.table;
        if (*c.table) QCoreApplication::removeTranslator(&t);
    }
}

// ---- members, tabs, command states ------------------------------------------------------

TEST_F(Shell, MembersListIsSortedWithOneItemPerParticipant) {
    // Two participants share a display name and differ only by id, and the list keeps both.
    const wire::ParticipantInfo ann{u"1:127.0.0.1", u"Ann", u"1"}, zoe{u"2:127.0.0.1", u"Zoe", u"2"},
        bob1{u"3:127.0.0.1", u"Bob", u"3"}, bob2{u"4:127.0.0.1", u"Bob", u"4"};
    const wire::ParticipantInfo list[] = {zoe, ann, bob1};
    receive(wire::downlink::ParticipantList, wire::buildParticipantList(list));
    // The list is sorted by name, not kept in arrival order.
    EXPECT_EQ(frame->mainView()->memberNames(), QStringList({"Ann", "Bob", "Zoe"}));
    receive(wire::downlink::ParticipantJoined, wire::buildParticipantJoined(bob2));
    EXPECT_EQ(frame->mainView()->memberNames(), QStringList({"Ann", "Bob", "Bob", "Zoe"}));
    // The second Bob leaves: one Bob stays, and it is the first one.
    receive(wire::downlink::ParticipantLeft, wire::buildParticipantLeft(bob2.id));
    EXPECT_EQ(frame->mainView()->memberNames(), QStringList({"Ann", "Bob", "Zoe"}));
    // The item's UserRole data holds the participant id, which tells the remaining duplicate
    // apart.
    EXPECT_EQ(frame->mainView()->membersList()->item(1)->data(Qt::UserRole).toString(), "3:127.0.0.1");
    // An unknown id removes nothing.
    receive(wire::downlink::ParticipantLeft, wire::buildParticipantLeft(u"no-such-id"));
    EXPECT_EQ(frame->mainView()->memberNames().size(), 3);
    // Each row carries the person icon.
    EXPECT_FALSE(frame->mainView()->membersList()->item(0)->icon().isNull());
}

TEST_F(Shell, PresenterSetSwitchesToSharedPageAndDisablesSharing) {
    QAction* desktop = frame->action(ID_SHARE_DESKTOP);
    QAction* document = frame->action(ID_SHARE_DOCUMENT);
    EXPECT_TRUE(desktop->isEnabled());
    EXPECT_FALSE(document->isEnabled());  // no document open in "My Document"
    EXPECT_TRUE(document->toolTip().contains("My Document")) << document->toolTip().toStdString();
    EXPECT_EQ(frame->tabView()->currentIndex(), 0);
    // Another participant becomes presenter: the view switches to the shared tab (index 1) and the
    // sharing commands turn off.
    receive(wire::downlink::PresenterChanged, wire::buildInfoMessage(u"3"));
    EXPECT_EQ(frame->tabView()->currentIndex(), 1);
    EXPECT_FALSE(desktop->isEnabled());
    EXPECT_FALSE(document->isEnabled());
    // The end of the presentation goes back to tab 0 and enables the desktop command again.
    receive(wire::downlink::PresentEnd, wire::buildInfoMessage(wire::kPresentEnd));
    EXPECT_EQ(frame->tabView()->currentIndex(), 0);
    EXPECT_TRUE(desktop->isEnabled());
    EXPECT_FALSE(frame->action(ID_CLOSE_DOCUMENT)->isEnabled());  // no document open
}

TEST_F(Shell, ShareDesktopCommandFollowsTheGrantAndEndsSharing) {
    QAction* desktop = frame->action(ID_SHARE_DESKTOP);
    desktop->trigger();  // asks for the token
    // Not checked yet: the command only asks, and the check follows the server's grant.
    EXPECT_FALSE(desktop->isChecked());
    receive(wire::downlink::PresentGranted, wire::buildInfoMessage(wire::kPresentGranted));
    EXPECT_TRUE(desktop->isChecked());
    EXPECT_FALSE(frame->action(ID_SHARE_DOCUMENT)->isEnabled());
    EXPECT_EQ(frame->statusMessage()->text(), "You are sharing your desktop.");
    // A second trigger while sharing ends the share; settle() lets the posted end run.
    desktop->trigger();  // ends it
    settle();
    EXPECT_FALSE(desktop->isChecked());
    EXPECT_FALSE(frame->action(ID_SHARE_DOCUMENT)->isEnabled());  // still no document to send
    EXPECT_EQ(frame->statusMessage()->text(), "Ready");
}

// A command whose subsystem is missing is off, and its tooltip says why; "Share Document"
// never takes the token with nothing to send.
TEST(HonestCommands, MissingSubsystemsDisableTheirCommandsWithAReason) {
    app();
    AppController controller;  // no audio, video, sharing or document parts
    // Set only around the frame's construction, so whatever the frame reads from it then sees a
    // path with no program behind it.
    setenv("MARIVOLTE_DOC_RENDERER", "/nonexistent/marivolte-docrenderer", 1);  // and no renderer
    CMainFrame frame;
    unsetenv("MARIVOLTE_DOC_RENDERER");
    controller.attachWindows(&frame, frame.mainView());
    frame.setController(&controller);
    struct Case {
        int command;
        const char* reason;
    } cases[] = {
        {ID_SEND_AUDIO, "Sending audio is not available"},       {ID_SEND_VIDEO, "Sending video is not available"},
        {ID_SHARE_DESKTOP, "Sharing the desktop is not available"}, {ID_SHARE_DOCUMENT, "Sharing a document is not available"},
        {ID_OPEN_WORD, "Presenting documents is not available"},  {ID_NEW_POWERPOINT, "Presenting documents is not available"},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(frame.action(c.command)->isEnabled()) << c.command;
        EXPECT_TRUE(frame.action(c.command)->toolTip().startsWith(c.reason)) << frame.action(c.command)->toolTip().toStdString();
    }
    // No message is queued and the present mode stays None.
    frame.onCommand(ID_SHARE_DOCUMENT);  // even when triggered some other way
    EXPECT_EQ(controller.connection().queue().size(), 0u);
    EXPECT_EQ(controller.presentMode(), session::PresentMode::None);
}

// Input frames (193) from viewers reach the desktop only while "Allow Remote Control" is
// checked; it is off at every start of a share, and the status bar names the viewer.
TEST_F(Shell, RemoteControlOnlyWhenAllowed) {
    const wire::ParticipantInfo bob{u"2:127.0.0.1", u"Bob", u"2"};
    const wire::ParticipantInfo list[] = {bob};
    // The participant list gives the sender of the input frames a name for the status bar.
    receive(wire::downlink::ParticipantList, wire::buildParticipantList(list));
    QAction* allow = frame->action(ID_ALLOW_REMOTE_CONTROL);
    EXPECT_FALSE(allow->isEnabled());  // not sharing
    uint8_t input[] = {2, 0, 5, 0, 0, 10, 0, 10};  // a PointerEvent from participant 2
    // Each send delivers one data frame of type 193 from participant 2 on another thread, then
    // settles.
    auto send = [&] { fromOtherThread([&] { controller->dataReceived({193, 2, input, false}); }); settle(); };
    send();
    EXPECT_TRUE(parts.inputFrom.empty());

    // Two shares in a row check that the allowance starts off every time, not only the first time.
    for (int share = 0; share < 2; ++share) {
        frame->action(ID_SHARE_DESKTOP)->trigger();
        receive(wire::downlink::PresentGranted, wire::buildInfoMessage(wire::kPresentGranted));
        EXPECT_TRUE(allow->isEnabled());
        EXPECT_FALSE(allow->isChecked()) << "off at the start of share " << share;
        send();
        EXPECT_TRUE(parts.inputFrom.empty());
        EXPECT_TRUE(frame->statusMessage()->text().contains("Bob tried to control")) << frame->statusMessage()->text().toStdString();
        // Allowing it lets the next frame through to the host.
        allow->trigger();
        EXPECT_TRUE(controller->remoteControlAllowed());
        send();
        EXPECT_EQ(parts.inputFrom, std::vector<uint16_t>{2});
        EXPECT_TRUE(frame->statusMessage()->text().contains("Bob is controlling your desktop.")) << frame->statusMessage()->text().toStdString();
        // Ending the share also withdraws the allowance, so the frame sent after it is dropped
        // again.
        frame->action(ID_SHARE_DESKTOP)->trigger();  // ends the share
        settle();
        EXPECT_FALSE(controller->remoteControlAllowed());
        send();
        EXPECT_EQ(parts.inputFrom.size(), 1u);
        parts.inputFrom.clear();
    }
    // Dropped frames: 1 before any share plus 2 in each share (one before allowing, one after the
    // end), so 1 + 2 + 2 = 5.
    EXPECT_EQ(controller->droppedInputFrames(), 5u);
}

// The members list marks the presenter and the own row, the status bar says who presents,
// and the shared page's tab says "Shared Screen" once the presenter's stream names a desktop
// (the display in the init's name), "Shared Document" for a window share, for a presenter
// whose stream cannot tell, and after the share.
TEST_F(Shell, PresenterMarkOwnRowAndSharedScreenTab) {
    // Made before the joins, so the viewer parts are in the frame when the first share starts.
    SharedPage page(*frame);
    const std::u16string ownId = controller->connection().tunnelId();
    const wire::ParticipantInfo me{ownId, u"Ann", u"1"}, bob{u"2:127.0.0.1", u"Bob", u"2"};
    const wire::ParticipantInfo list[] = {me, bob};
    receive(wire::downlink::ParticipantList, wire::buildParticipantList(list));
    joinAs(u"presenter");
    QListWidget* members = frame->mainView()->membersList();
    QListWidgetItem* own = frame->mainView()->memberItem(QString::fromStdU16String(ownId));
    QListWidgetItem* other = frame->mainView()->memberItem("2:127.0.0.1");
    ASSERT_TRUE(own && other);
    // The own row carries a marker after the name, while memberNames still gives the bare names.
    EXPECT_EQ(own->text(), "Ann (you)");
    EXPECT_EQ(frame->mainView()->memberNames(), QStringList({"Ann", "Bob"}));
    EXPECT_TRUE(other->toolTip().isEmpty());

    struct Share {
        std::u16string name;
        QString tab;
    } shares[] = {{u"bob-pc:0", "Shared Screen"}, {u"bob-pc", "Shared Document"}, {u"QVWP:12", "Shared Screen"}};
    for (const Share& share : shares) {
        receive(wire::downlink::PresenterChanged, wire::buildInfoMessage(u"2"));
        EXPECT_EQ(other->toolTip(), "Presenting");
        EXPECT_EQ(frame->statusMessage()->text(), "Bob is presenting.");
        EXPECT_EQ(page.text(), "Shared Document");  // nothing seen yet
        page.start(share.name);
        EXPECT_TRUE(page.waitFor(share.tab)) << page.text().toStdString();
        // Rendered at 16 pixels, the presenter's icon differs from the plain icon on the own row.
        const QImage marked = other->icon().pixmap(16).toImage(), plain = own->icon().pixmap(16).toImage();
        EXPECT_NE(marked, plain);
        receive(wire::downlink::PresentEnd, wire::buildInfoMessage(wire::kPresentEnd));
        page.end();
        EXPECT_TRUE(other->toolTip().isEmpty());
        EXPECT_EQ(page.text(), "Shared Document");
        EXPECT_EQ(frame->statusMessage()->text(), "Ready");
    }

    // Presenting oneself marks the own row.
    frame->action(ID_SHARE_DESKTOP)->trigger();
    // Presenting oneself gives the own row its own tooltip and adds no row.
    receive(wire::downlink::PresentGranted, wire::buildInfoMessage(wire::kPresentGranted));
    EXPECT_EQ(own->toolTip(), "You are presenting");
    EXPECT_EQ(members->count(), 2);
}

// A lost link: the banner and the status bar both say that the client is reconnecting, from
// the moment the loss is handled.
TEST_F(Shell, ALostLinkShowsReconnectingInTheBannerAndTheStatusBar) {
    joinAs(u"viewer");
    EXPECT_EQ(frame->statusMessage()->text(), "Ready");
    // The loss is reported from the downlink's thread, and the checks follow a single settle().
    fromOtherThread([&] { controller->linkLost(u"Connection lost."); });
    settle();
    EXPECT_TRUE(controller->reconnecting());
    EXPECT_TRUE(frame->banner().startsWith("Reconnecting")) << frame->banner().toStdString();
    EXPECT_EQ(frame->statusMessage()->text(), QString::fromUtf8("Reconnecting…"));
}

TEST_F(Shell, PresenterMarkAndTabInChinese) {
    QTranslator zh;
    ASSERT_TRUE(zh.load(QStringLiteral(":/i18n/marivolte_zh_CN")));
    // Installed before TearDown and SetUp, so the rebuilt windows are made with the Chinese table.
    QCoreApplication::installTranslator(&zh);
    TearDown();
    SetUp();  // windows built with the Chinese table
    const std::u16string ownId = controller->connection().tunnelId();
    const wire::ParticipantInfo list[] = {{ownId, u"Ann", u"1"}, {u"2:127.0.0.1", u"Bob", u"2"}};
    receive(wire::downlink::ParticipantList, wire::buildParticipantList(list));
    joinAs(u"viewer");
    // Made after the join here; the shared tab still follows the presenter's init.
    SharedPage page(*frame);
    receive(wire::downlink::PresenterChanged, wire::buildInfoMessage(u"2"));
    EXPECT_EQ(page.text(), QString::fromUtf8("共享的文档"));
    page.start(u"bob-pc:0");
    EXPECT_TRUE(page.waitFor(QString::fromUtf8("共享的屏幕"))) << page.text().toStdString();
    EXPECT_EQ(frame->mainView()->memberItem("2:127.0.0.1")->toolTip(), QString::fromUtf8("正在演示"));
    EXPECT_EQ(frame->mainView()->memberItem(QString::fromStdU16String(ownId))->text(), QString::fromUtf8("Ann （您）"));
    EXPECT_EQ(frame->statusMessage()->text(), QString::fromUtf8("Bob 正在演示。"));
    receive(wire::downlink::PresentEnd, wire::buildInfoMessage(wire::kPresentEnd));
    page.end();
    EXPECT_EQ(page.text(), QString::fromUtf8("共享的文档"));
    // A window share says so in its own words too.
    receive(wire::downlink::PresenterChanged, wire::buildInfoMessage(u"2"));
    page.start(u"bob-pc");
    // The window share's tab keeps the document wording. settleViewer waits until the init's name
    // has been read, so the check is not made before the viewer has had its say.
    page.settleViewer();
    EXPECT_EQ(page.text(), QString::fromUtf8("共享的文档"));
    page.end();
    // Removed at the end so the following tests run with the English source.
    QCoreApplication::removeTranslator(&zh);
}

// A second participant who asks for the token learns who holds it.
TEST_F(Shell, DeniedPresenterRequestNamesThePresenter) {
    const wire::ParticipantInfo list[] = {{u"2:127.0.0.1", u"Bob", u"2"}};
    receive(wire::downlink::ParticipantList, wire::buildParticipantList(list));
    // The presenter is known before the denial arrives, so the box can name them.
    receive(wire::downlink::PresenterChanged, wire::buildInfoMessage(u"2"));
    QString shown;
    whenModal([&](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        ASSERT_NE(box, nullptr);
        shown = box->text();
        box->button(QMessageBox::Ok)->click();
    });
    receive(wire::downlink::PresentDenied, wire::buildInfoMessage(u"PresentDenied"));
    // Waits until the box has been answered.
    for (int i = 0; i < 100 && shown.isEmpty(); ++i) settle();
    EXPECT_EQ(shown, "Only one user can present document or desktop.\nBob is presenting now.");
}

// A long own name is shortened with an ellipsis above the input box, the full name in the
// tooltip.
TEST_F(Shell, LongOwnNameIsElided) {
    // Eight repetitions, far wider than the main view.
    const QString name = QString("Maximiliane ").repeated(8).trimmed();
    frame->mainView()->setOwnName(name);
    settle();
    QLabel* label = frame->mainView()->nameLabel();
    EXPECT_TRUE(label->text().contains(QChar(0x2026))) << label->text().toStdString();
    // The elided text fits the view's width in the label's own font.
    EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), frame->mainView()->width());
    EXPECT_EQ(label->toolTip(), name + ":");
}

TEST_F(Shell, NextAndPreviousPaneMoveTheFocusBetweenTabsAndInputBox) {
    // The window is activated first, since QApplication::focusWidget reports the focus within the
    // active window.
    frame->activateWindow();
    frame->mainView()->inputBox()->setFocus();
    settle();
    QAction* next = frame->action(ID_NEXT_PANE);
    QAction* previous = frame->action(ID_PREV_PANE);
    EXPECT_EQ(next->shortcut(), QKeySequence(Qt::Key_F6));
    EXPECT_EQ(previous->shortcut(), QKeySequence(Qt::SHIFT | Qt::Key_F6));
    next->trigger();
    // F6 from the input box goes to the tab view's tab bar and a second F6 goes back; Shift+F6
    // goes the other way.
    EXPECT_EQ(QApplication::focusWidget(), frame->tabView()->tabBar());
    next->trigger();
    EXPECT_EQ(QApplication::focusWidget(), frame->mainView()->inputBox());
    previous->trigger();
    EXPECT_EQ(QApplication::focusWidget(), frame->tabView()->tabBar());
    // From the members list (inside the main view) the next pane is the tab view.
    frame->mainView()->membersList()->setFocus();
    next->trigger();
    EXPECT_EQ(QApplication::focusWidget(), frame->tabView()->tabBar());
}

// ---- chat -------------------------------------------------------------------------------

// A listener that takes connections and never answers: the session starts and its queue
// holds what the user sends, without any relay.
struct SilentPeer {
    int fd = -1;
    uint16_t port = 0;
    // Binds to loopback with port 0 so the system picks a free port, then reads that port back
    // with getsockname. Connections wait in the backlog of 4 and nothing is ever read or written,
    // so a session can start and queue messages without any reply.
    SilentPeer() {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd, 4);
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~SilentPeer() { ::close(fd); }
};

// After "Login Failed." the user corrects the password in the join window and the same
// session joins again on a new tunnel; Quit ends the program with the refused status.
TEST_F(Shell, RefusedJoinOffersTryAgainWithTheJoinWindowOrQuit) {
    SilentPeer peer;
    session::LaunchSettings s;
    s.server = wire::utf8ToUtf16("127.0.0.1:" + std::to_string(peer.port));
    // A wrong password, which the refused record below answers; the listener itself never replies.
    s.csid = u"wrong";
    s.uname = u"Eve";
    controller->connection().setIdentity(s);
    controller->connection().setProxy(u"", 0);
    // The session is started before the refusal, so Try Again has a session to join again.
    controller->startSession();
    const auto refused = status(wire::downlink::JoinRefused, wire::buildJoinRefused(wire::kReasonWrongPassword));

    // Try Again keeps the program running, with no quit and the status untouched; Quit ends it
    // with kExitRefused. Both cases run in order on the same controller.
    struct Case {
        bool tryAgain;
        int quits, status;
    } cases[] = {{true, 0, -1}, {false, 1, AppController::kExitRefused}};
    for (const Case& c : cases) {
        // Kept so the test can tell a new tunnel from the old one.
        const std::u16string tunnelBefore = controller->connection().tunnelId();
        QString shown, fault;
        bool dialogSeen = false;
        whenModal([&](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            ASSERT_NE(box, nullptr);
            shown = box->text();
            for (QAbstractButton* b : box->buttons())
                if (b->text() == (c.tryAgain ? "Try Again" : "Quit")) b->click();
            if (!c.tryAgain) return;
            // The join window opens only after the box has closed, so the second wait is set up
            // from inside the first handler.
            whenModal([&](QWidget* next) {
                auto* dialog = qobject_cast<CJoinDialog*>(next);
                ASSERT_NE(dialog, nullptr);
                dialogSeen = true;
                fault = dialog->fault();
                EXPECT_TRUE(dialog->passwordEdit()->hasFocus() || QApplication::focusWidget() == dialog->passwordEdit());
                dialog->passwordEdit()->setText("right");
                dialog->accept();
            });
        });
        fromOtherThread([&] { controller->confJoinDenied(refused); });
        // First wait, for Try Again only: until the join window has been handled.
        for (int i = 0; i < 200 && quits == c.quits && !dialogSeen && c.tryAgain; ++i) settle();
        // Second wait: until the quit count reaches the case's value.
        for (int i = 0; i < 100 && quits != c.quits; ++i) settle();
        settle();
        EXPECT_EQ(shown, "Login Failed.\nReason: Wrong Password.");
        EXPECT_EQ(quits, c.quits);
        EXPECT_EQ(lastStatus, c.status);
        if (c.tryAgain) {
            EXPECT_EQ(fault, "Reason: Wrong Password.");
            EXPECT_EQ(controller->connection().identity().csid, u"right");
            EXPECT_NE(controller->connection().tunnelId(), tunnelBefore);  // a new tunnel
            EXPECT_TRUE(controller->sessionStarted());
        } else {
            EXPECT_FALSE(controller->sessionStarted());
        }
    }
}

// The join window: a pasted parameter text fills the fields, a link or garbage shows a
// fault, a blank name is refused, and the password is remembered only when asked.
TEST(JoinWindow, PasteBlankNamesAndRememberedFields) {
    app();
    // Each paste either fills the fields or leaves the defaults and shows a fault, and only the
    // start of the fault is compared. Percent escapes in a link are decoded, and a semicolon
    // inside a link value is refused.
    struct Paste {
        QString text;
        QString server, name, fault;
    } pastes[] = {
        {"server=relay.example:7780;cname=weekly;csid=pw;uname=Zoe", "relay.example:7780", "Zoe", ""},
        {"server=relay.example:99999;uname=Zoe", "relay.example:99999", "Zoe", "The server must be a host name"},
        {"garbage without keys", "localhost:7780", "guest", "The text is not a meeting parameter text"},
        {"marivolte://join?server=relay.example%3A7780&cname=weekly&csid=pw&uname=Zo%C3%AB", "relay.example:7780",
         "Zo\u00eb", ""},
        {"marivolte://join?server=x", "localhost:7780", "guest", "This meeting link cannot be used: it has no cname"},
        {"marivolte://join?server=x&cname=a%3Bb&csid=&uname=Z", "localhost:7780", "guest",
         "This meeting link cannot be used: the value of cname contains \";\""},
    };
    for (const Paste& p : pastes) {
        CJoinDialog dialog(session::LaunchSettings{});
        dialog.pasteEdit()->setText(p.text);
        EXPECT_EQ(dialog.serverEdit()->text(), p.server) << p.text.toStdString();
        EXPECT_EQ(dialog.nameEdit()->text(), p.name);
        EXPECT_TRUE(p.fault.isEmpty() ? dialog.fault().isEmpty() : dialog.fault().startsWith(p.fault))
            << dialog.fault().toStdString();
    }
    // An empty or whitespace-only name keeps the dialog open with the name fault.
    for (const char* name : {"", "   ", "\t \t"}) {
        CJoinDialog dialog(session::LaunchSettings{});
        dialog.nameEdit()->setText(name);
        dialog.accept();
        EXPECT_NE(dialog.result(), QDialog::Accepted) << '"' << name << '"';
        EXPECT_EQ(dialog.fault(), "Please enter your name.");
    }

    // A separate INI file in the test folder, so remember and loadRemembered are checked apart
    // from the program's own settings.
    QSettings stored(QString::fromStdString((configFolder() / "join-test.ini").string()), QSettings::IniFormat);
    for (bool rememberPassword : {false, true}) {
        CJoinDialog dialog(session::LaunchSettings{});
        // The spaces around the name are trimmed along the way.
        dialog.pasteEdit()->setText("server=h:1;cname=c;csid=secret;uname= Zoe ");
        dialog.rememberPasswordBox()->setChecked(rememberPassword);
        dialog.remember(stored);
        CJoinDialog next(session::LaunchSettings{});
        next.loadRemembered(stored);
        EXPECT_EQ(next.serverEdit()->text(), "h:1");
        EXPECT_EQ(next.conferenceEdit()->text(), "c");
        EXPECT_EQ(next.nameEdit()->text(), "Zoe");
        // Without the box ticked, no password key is stored and the next dialog shows the value it
        // starts with.
        EXPECT_EQ(next.passwordEdit()->text(), rememberPassword ? "secret" : "4806");
        EXPECT_EQ(stored.contains("Join/csid"), rememberPassword);
    }
}

TEST_F(Shell, SendingChatQueuesOneMessageAndShowsOneOwnLineUnlessTheBoxIsEmpty) {
    SilentPeer peer;
    session::LaunchSettings s;
    s.server = wire::utf8ToUtf16("127.0.0.1:" + std::to_string(peer.port));
    s.uname = u"Ann";
    controller->connection().setIdentity(s);
    controller->connection().setProxy(u"", 0);
    frame->setController(controller.get());
    controller->startSession();
    EXPECT_EQ(frame->mainView()->nameLabel()->text(), "Ann:");

    CWebMeetingView* view = frame->mainView();
    // Empty text sends nothing, whether by button or by Enter; text sends one message either way,
    // and the box is cleared in every case.
    struct Case {
        QString typed;
        bool enter;
        bool sent;
    } cases[] = {
        {"", false, false},
        {"", true, false},
        {"hello", false, true},
        {"second line", true, true},
    };
    int lines = 0;
    for (const Case& c : cases) {
        const std::size_t queued = controller->connection().queue().size();
        view->inputBox()->setPlainText(c.typed);
        if (c.enter) {
            view->inputBox()->setFocus();
            // Return without modifiers, sent to the box directly as a key press.
            QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
            QCoreApplication::sendEvent(view->inputBox(), &enter);
        } else {
            view->sendButton()->click();
        }
        settle();
        lines += c.sent ? 1 : 0;
        EXPECT_EQ(controller->connection().queue().size(), queued + (c.sent ? 1 : 0)) << c.typed.toStdString();
        EXPECT_EQ(view->messagesPane()->lineCount(), lines);
        EXPECT_TRUE(view->inputBox()->toPlainText().isEmpty());
    }
    const QString pane = view->messagesPane()->toPlainText();
    EXPECT_EQ(pane, "Ann: hello\nAnn: second line");
    // Own text in black, the name in bold blue.
    QTextCursor c(view->messagesPane()->document());
    // charFormat gives the format of the character before the cursor. Position 2 is the second
    // letter of the three-letter name, and position 7 is the second letter of the text after the
    // five-character "name: " prefix.
    c.setPosition(2);
    EXPECT_EQ(c.charFormat().foreground().color(), QColor(0, 0, 255));
    EXPECT_EQ(c.charFormat().fontWeight(), QFont::Bold);
    c.setPosition(7);
    EXPECT_EQ(c.charFormat().foreground().color(), QColor(Qt::black));
}

// The downlink asks for proxy credentials and waits; the dialog runs on the user-interface
// thread. Cancel answers nothing, and a session that stops meanwhile stops the wait.
TEST_F(Shell, ProxyCredentialsAreAskedOnTheUiThread) {
    SilentPeer peer;
    session::LaunchSettings s;
    s.server = wire::utf8ToUtf16("127.0.0.1:" + std::to_string(peer.port));
    controller->connection().setIdentity(s);
    controller->connection().setProxy(u"", 0);
    controller->startSession();

    // OK returns the typed credentials and Cancel returns none. Stopping the session while the
    // dialog is open ends the wait with none, and the dialog itself closes 300 ms later.
    enum class Answer { Ok, Cancel, StopSession };
    struct Case {
        Answer answer;
        bool credentials;
    } cases[] = {{Answer::Ok, true}, {Answer::Cancel, false}, {Answer::StopSession, false}};
    for (const Case& c : cases) {
        QString realm;
        whenModal([&](QWidget* w) {
            auto* dialog = qobject_cast<CProxyAuthenticateDialog*>(w);
            ASSERT_NE(dialog, nullptr);
            realm = dialog->realmLabel()->text();
            // A non-ASCII user name and a colon in the password must come back unchanged.
            dialog->userEdit()->setText(QString::fromUtf8("ann\u00e9"));
            dialog->passwordEdit()->setText("s3cret:x");
            if (c.answer == Answer::Ok) dialog->accept();
            if (c.answer == Answer::Cancel) dialog->reject();
            if (c.answer == Answer::StopSession) {
                controller->stopSession();
                QTimer::singleShot(300, dialog, &QDialog::reject);
            }
        });
        std::atomic<bool> done{false};
        std::optional<session::ProxyCredentials> got;
        // askProxyCredentials blocks this thread until the user-interface thread answers, as it
        // would block the downlink.
        std::thread downlink([&] {
            got = controller->askProxyCredentials(u"<b>Corporate</b> proxy");
            done = true;
        });
        // Up to 500 rounds of 5 ms while the dialog is handled on this thread.
        for (int i = 0; i < 500 && !done; ++i) {
            settle();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        downlink.join();
        // The realm reaches the label as given, markup included.
        EXPECT_EQ(realm, "<b>Corporate</b> proxy");
        ASSERT_EQ(got.has_value(), c.credentials);
        if (got) {
            EXPECT_EQ(got->user, u"ann\u00e9");
            EXPECT_EQ(got->password, u"s3cret:x");
        }
        settle();
    }
}

TEST_F(Shell, ReceivedChatWithEmptyTextAddsNoLine) {
    MsgEditCtrl* pane = frame->mainView()->messagesPane();
    receive(wire::downlink::ChatMessage, wire::buildChatMessage({u"Bob", u""}));
    // The direct showChat path drops an empty text too.
    fromOtherThread([&] { controller->showChat(u"Bob", u""); });
    settle();
    // Of the three history lines, only the one with text appears.
    const wire::ChatLine history[] = {{u"Cy", u""}, {u"Cy", u"first"}, {u"Dee", u""}};
    receive(wire::downlink::ChatHistory, wire::buildChatHistory(history));
    EXPECT_EQ(pane->lineCount(), 1);
    receive(wire::downlink::ChatMessage, wire::buildChatMessage({u"Bob", u"hi\r\nthere"}));
    EXPECT_EQ(pane->lineCount(), 2);
    // The message with CR LF adds one to lineCount but shows as two text lines.
    EXPECT_EQ(pane->toPlainText(), "Cy: first\nBob: hi\nthere");
    // Others' text is blue.
    QTextCursor c(pane->document());
    // The format before the end is the format of the last character of the other participant's
    // text.
    c.movePosition(QTextCursor::End);
    EXPECT_EQ(c.charFormat().foreground().color(), QColor(0, 0, 255));
}

TEST(MsgEditLinks, AddressesInAChatLineBecomeLinks) {
    app();
    struct Case {
        QString text;
        QStringList links;     // the hrefs, in order
        QString shown;         // the line as the pane shows it
    } cases[] = {
        {"agenda at https://example.com/a?b=1, see you", {"https://example.com/a?b=1"}, "Ann: agenda at https://example.com/a?b=1, see you"},
        {"www.example.org.", {"http://www.example.org"}, "Ann: www.example.org."},
        {"two: ftp://files.example.net/x and (http://wiki.example.com/Page_(1))", {"ftp://files.example.net/x", "http://wiki.example.com/Page_(1)"}, ""},
        {"mail mailto:ann@example.com", {"mailto:ann@example.com"}, ""},
        {"no link here", {}, "Ann: no link here"},
        {"just http:// and nothing", {}, ""},
        {"<a href=\"http://evil\">x</a>", {"http://evil"}, "Ann: <a href=\"http://evil\">x</a>"},
    };
    for (const Case& c : cases) {
        MsgEditCtrl pane;
        pane.appendLine("Ann", c.text, false);
        QStringList hrefs;
        // Walks every fragment of every block; an anchor format marks a link piece.
        for (QTextBlock b = pane.document()->begin(); b.isValid(); b = b.next())
            for (auto it = b.begin(); !it.atEnd(); ++it)
                if (it.fragment().charFormat().isAnchor()) hrefs << it.fragment().charFormat().anchorHref();
        EXPECT_EQ(hrefs, c.links) << c.text.toStdString();
        if (!c.shown.isEmpty()) {
            EXPECT_EQ(pane.toPlainText(), c.shown);
        }
    }
}

TEST(MsgEditLines, PaneKeepsOnlyTheLatestLines) {
    app();
    MsgEditCtrl pane;
    // A small limit so the trimming shows after a few lines.
    pane.setMaximumLines(50);
    for (int i = 0; i < 130; ++i) pane.appendLine("Bob", QStringLiteral("line %1").arg(i), false);
    EXPECT_EQ(pane.document()->blockCount(), 50);
    EXPECT_EQ(pane.document()->firstBlock().text(), "Bob: line 80");
    EXPECT_EQ(pane.document()->lastBlock().text(), "Bob: line 129");
    // Formats survive the trimming: the newest name is still bold blue.
    QTextCursor c(pane.document()->lastBlock());
    // One step right from the block's start puts the first character of the name before the
    // cursor.
    c.movePosition(QTextCursor::Right);
    EXPECT_EQ(c.charFormat().fontWeight(), QFont::Bold);
}

// Stands in for the desktop's opener: receives what QDesktopServices would open.
class OpenerSpy : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
    // Q_INVOKABLE so QDesktopServices can call it by the name "open" given to setUrlHandler; the
    // moc include at the end of the file builds it.
    Q_INVOKABLE void open(const QUrl& url) { opened << url; }
};

// A left press and release at the same point; the release reports no buttons held, as a real
// release does.
void click(QWidget* viewport, QPoint at) {
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent e(type, at, viewport->mapToGlobal(at), Qt::LeftButton,
                      type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(viewport, &e);
    }
}

TEST(Links, ClickingALinkInEitherPaneOpensItWithTheDesktopOpener) {
    app();
    OpenerSpy spy;
    // http and https addresses now reach the spy instead of a real opener.
    QDesktopServices::setUrlHandler("https", &spy, "open");
    QDesktopServices::setUrlHandler("http", &spy, "open");
    QWidget window;
    window.resize(500, 300);
    auto* pane = new MsgEditCtrl(&window);
    auto* input = new ChatInputBox(&window);
    pane->setGeometry(0, 0, 500, 200);
    input->setGeometry(0, 210, 500, 80);
    window.show();
    settle();

    pane->appendLine("Bob", "slides: https://example.com/deck and more", false);
    QTextCursor c(pane->document());
    // A position inside the address part of the line.
    c.setPosition(QStringLiteral("Bob: slides: https://exa").size());
    click(pane->viewport(), pane->cursorRect(c).center());
    // Plain text beside it opens nothing.
    c.setPosition(QStringLiteral("Bob: sl").size());
    click(pane->viewport(), pane->cursorRect(c).center());

    // The input box makes links of its own text too; clicking one opens it and leaves the text as
    // typed.
    input->setPlainText("see www.example.org/x now");
    QTextCursor ic(input->document());
    ic.setPosition(QStringLiteral("see www.exam").size());
    click(input->viewport(), input->cursorRect(ic).center());
    EXPECT_EQ(input->toPlainText(), "see www.example.org/x now");
    // Position 2 lies in the plain word before the address.
    ic.setPosition(2);
    click(input->viewport(), input->cursorRect(ic).center());

    EXPECT_EQ(spy.opened, QList<QUrl>({QUrl("https://example.com/deck"), QUrl("http://www.example.org/x")}));
    // The handlers are removed so that later tests use the desktop opener again.
    QDesktopServices::unsetUrlHandler("https");
    QDesktopServices::unsetUrlHandler("http");
}

// ---- options and tip --------------------------------------------------------------------

struct Options : Shell {
    // Triggers the Options command and, in the dialog, runs `choose` then presses OK or Cancel.
    void runOptions(const std::function<void(CWMOptionsDialog*)>& choose, bool ok) {
        // Set up before the trigger, because the trigger runs the dialog and returns only after it
        // has closed.
        whenModal([&](QWidget* w) {
            auto* dialog = qobject_cast<CWMOptionsDialog*>(w);
            ASSERT_NE(dialog, nullptr);
            choose(dialog);
            (ok ? dialog->okButton() : dialog->cancelButton())->click();
        });
        frame->action(ID_TOOLS_OPTIONS)->trigger();
        settle();
    }
    // The INI file that openSettings uses, under the test folder.
    fs::path iniFile() const { return configFolder() / "Quorventis" / "Marivolte Meeting.ini"; }
};

TEST_F(Options, DialogOpensWithTheDefaultsAndCancelChangesNothing) {
    QStringList shown;
    runOptions(
        [&](CWMOptionsDialog* d) {
            // Reads all five boxes' texts before changing any, then changes two boxes that Cancel
            // must throw away.
            for (QComboBox* box : {d->speed(), d->colours(), d->scaling(), d->quality(), d->source()})
                shown << box->currentText();
            d->speed()->setCurrentIndex(0);
            d->quality()->setCurrentIndex(4);
        },
        false);
    // The dialog's texts for the default values.
    EXPECT_EQ(shown, QStringList({"128 kbps", "High Quality (16 bit)", "No scaling", "Medium", "Default"}));
    // Cancel writes nothing: the file does not exist, and the options and the applied settings
    // keep their defaults.
    EXPECT_FALSE(fs::exists(iniFile()));
    EXPECT_EQ(controller->mediaOptions().sharingSpeed, 2);
    EXPECT_EQ(controller->mediaOptions().videoQuality, 2);
    EXPECT_EQ(controller->appliedMediaSettings().sharingRate, 16);
}

TEST_F(Options, OkStoresTheChoicesAndAppliesThem) {
    // Each case gives the speed's text and the colour and scaling indexes, then the stored speed
    // index and the applied rate, pixel depth and fit flag expected from them.
    struct Case {
        QString speed;
        int colours, scaling;
        int storedSpeed, rate, depth;
        bool fit;
    } cases[] = {
        {"32 kbps", 0, 0, 0, 4, 8, true},
        {"10 Mbps", 1, 1, 8, 1250, 16, false},
        {"1 Mbps", 1, 0, 5, 128, 16, true},
    };
    for (const Case& c : cases) {
        runOptions(
            [&](CWMOptionsDialog* d) {
                // The speed is chosen by its text and the other boxes by index; quality is always
                // 3.
                d->speed()->setCurrentIndex(d->speed()->findText(c.speed));
                d->colours()->setCurrentIndex(c.colours);
                d->scaling()->setCurrentIndex(c.scaling);
                d->quality()->setCurrentIndex(3);
            },
            true);
        // A new QSettings reads the file the dialog wrote.
        auto settings = openSettings();
        settings->sync();
        EXPECT_EQ(settings->value("WMConfig/dsSpeed").toInt(), c.storedSpeed) << c.speed.toStdString();
        EXPECT_EQ(settings->value("WMConfig/dsColor").toInt(), c.colours);
        EXPECT_EQ(settings->value("WMConfig/dvScaling").toInt(), c.scaling);
        EXPECT_EQ(settings->value("WMConfig/vsSpeed").toInt(), 3);
        EXPECT_EQ(settings->value("WMConfig/vsSource").toInt(), 0);
        EXPECT_EQ(controller->mediaOptions().sharingSpeed, c.storedSpeed);
        EXPECT_EQ(controller->appliedMediaSettings().sharingRate, c.rate);
        EXPECT_EQ(controller->appliedMediaSettings().pixelDepth, c.depth);
        EXPECT_EQ(controller->appliedMediaSettings().fitToWindow, c.fit);
        EXPECT_EQ(controller->appliedMediaSettings().videoQuality, 3);
    }
    // The file is the INI file under the XDG config folder, section WMConfig.
    std::ifstream ini(iniFile());
    // The last case's speed index, 5, is in the file.
    std::string text((std::istreambuf_iterator<char>(ini)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("[WMConfig]"), std::string::npos);
    EXPECT_NE(text.find("dsSpeed=5"), std::string::npos);
}

TEST_F(Options, StoredIndexOutsideTheListSelectsNothingAndStoresMinusOne) {
    {
        // An out-of-range speed and a non-numeric quality are written before the dialog opens; the
        // inner block ends this QSettings first.
        auto settings = openSettings();
        settings->setValue("WMConfig/dsSpeed", 42);
        settings->setValue("WMConfig/vsSpeed", "garbage");
        settings->sync();
    }
    int speedIndex = 0;
    QString quality;
    runOptions(
        [&](CWMOptionsDialog* d) {
            speedIndex = d->speed()->currentIndex();
            quality = d->quality()->currentText();
        },
        true);
    // 42 matches no list entry, so nothing is selected and OK stores -1; the rate applied for it
    // is the 32 kbps value, 4.
    EXPECT_EQ(speedIndex, -1);
    EXPECT_EQ(quality, "Medium");  // not a number: the default
    EXPECT_EQ(openSettings()->value("WMConfig/dsSpeed").toInt(), -1);
    EXPECT_EQ(controller->appliedMediaSettings().sharingRate, 4);  // any other value is 32 kbps
}

TEST_F(Options, TipShowsUntilTheUserTicksDoNotShowAgain) {
    // The tip is shown on each call up to and including the third, where the box is ticked; the
    // fourth call shows nothing and returns false.
    struct Step {
        bool tick;
        bool shown;
    } steps[] = {{false, true}, {false, true}, {true, true}, {false, false}};
    for (const Step& s : steps) {
        bool opened = false;
        auto* poll = new QTimer;
        // A poll of its own instead of whenModal, because the opening call here blocks and its
        // return value is checked.
        QObject::connect(poll, &QTimer::timeout, [&, poll] {
            if (auto* tip = qobject_cast<CTip1Dialog*>(QApplication::activeModalWidget())) {
                poll->stop();
                opened = true;
                tip->doNotShowAgain()->setChecked(s.tick);
                tip->okButton()->click();
            }
        });
        poll->start(10);
        // showShareDocTip runs the dialog and returns when it closes, so the poll is deleted right
        // after the call and does not delete itself.
        EXPECT_EQ(CTip1Dialog::showShareDocTip(frame.get()), s.shown);
        EXPECT_EQ(opened, s.shown);
        delete poll;
    }
    // Ticking the box stored 0 under the tip key.
    EXPECT_EQ(readTipShareDoc(*openSettings()), 0);
}

// ---- string tables ----------------------------------------------------------------------

TEST(StringTables, LanguageFollowsTheLocale) {
    struct Case {
        // The first language that is English or Chinese decides: en-US before zh-CN gives English,
        // and fr-FR is passed over for zh-TW. In zh-Hant-CN the script wins over the region.
        QStringList languages;
        QString table;
    } cases[] = {
        {{"zh-CN"}, "zh_CN"}, {{"zh-Hans-SG"}, "zh_CN"}, {{"zh"}, "zh_CN"},
        {{"zh-TW"}, "zh_TW"}, {{"zh-HK"}, "zh_TW"},      {{"zh-Hant-CN"}, "zh_TW"},
        {{"en-US", "zh-CN"}, ""}, {{"fr-FR", "zh-TW"}, "zh_TW"}, {{"de-DE"}, ""}, {{}, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(chooseTranslation(c.languages), c.table) << c.languages.join(',').toStdString();
}

TEST(StringTables, EveryTextIsTranslatedInBothChineseTables) {
    for (const char* name : {"marivolte_zh_CN.ts", "marivolte_zh_TW.ts"}) {
        // The translation sources next to the user interface code; any unfinished, empty or
        // vanished entry fails the test.
        std::ifstream f(fs::path(UI_SOURCE_DIR) / "translations" / name);
        std::string ts((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        ASSERT_FALSE(ts.empty()) << name;
        EXPECT_EQ(ts.find("unfinished"), std::string::npos) << name;
        EXPECT_EQ(ts.find("<translation></translation>"), std::string::npos) << name;
        EXPECT_EQ(ts.find("type=\"vanished\""), std::string::npos) << name;
    }
    // The compiled tables answer in the contexts the classes ask with.
    app();
    // The contexts carry the ui:: namespace, as the user interface classes ask with; "10 Mbps"
    // translates to itself.
    struct Case {
        const char* table;
        const char* context;
        const char* source;
        QString expected;
    } cases[] = {
        {"zh_CN", "ui::CMainFrame", "&File", QString::fromUtf8("文件(&F)")},
        {"zh_CN", "ui::AppController", "Login Failed.\r\nReason: ", QString::fromUtf8("登录失败。\r\n原因：")},
        {"zh_TW", "ui::CMainFrame", "Share Desktop", QString::fromUtf8("共用桌面")},
        {"zh_TW", "ui::CWMOptionsDialog", "10 Mbps", "10 Mbps"},
    };
    for (const Case& c : cases) {
        QTranslator t;
        // Loaded from the resources compiled into the test binary.
        ASSERT_TRUE(t.load(QStringLiteral(":/i18n/marivolte_") + c.table)) << c.table;
        EXPECT_EQ(t.translate(c.context, c.source), c.expected) << c.source;
    }
}

// The About box names the version the program set (its build's product version), also in the
// Chinese tables.
TEST(AboutBox, ShowsTheProgramsVersion) {
    app();
    // Saved and restored, so other tests see the program's own version.
    const QString before = QCoreApplication::applicationVersion();
    QCoreApplication::setApplicationVersion(QStringLiteral("7.6.5"));
    {
        CAboutDlg about;
        // Found by its object name, "version".
        auto* label = about.findChild<QLabel*>(QStringLiteral("version"));
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), QStringLiteral("Version 7.6.5"));
    }
    QTranslator zh;
    ASSERT_TRUE(zh.load(QStringLiteral(":/i18n/marivolte_zh_CN")));
    QCoreApplication::installTranslator(&zh);
    {
        CAboutDlg about;
        auto* label = about.findChild<QLabel*>(QStringLiteral("version"));
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), QString::fromUtf8("版本 7.6.5"));
    }
    QCoreApplication::removeTranslator(&zh);
    QCoreApplication::setApplicationVersion(before);
}

}  // namespace

#include "ShellTest.moc"
