/*
 * Application object that runs start-up and shut-down in a fixed order. InitInstance creates the
 * four parts objects and assembles their ControllerParts. It builds the controller from them,
 * hands the controller back to each part and applies the stored media options. It then resolves
 * the launch settings from the command line or the join dialog, builds and wires the main frame,
 * shows it and finally starts the session. The destructor goes the other way: session and
 * connection stop first, then the window-sharing host, then the frame, the controller and the
 * parts.
 */
#include "client/ui/CWebMeetingApp.h"

#include <cstdio>
#include <string_view>

#include <QScreen>

#include "client/session/Trace.h"
#include "client/ui/AppController.h"
#include "client/ui/CJoinDialog.h"
#include "client/media/audio/AudioConfManager.h"
#include "client/ui/AudioParts.h"
#include "client/ui/CMainFrame.h"
#include "client/ui/DesktopSharingParts.h"
#include "client/ui/DocumentSharingParts.h"
#include "client/sharing/window/WindowShareHost.h"
#include "client/ui/Icons.h"
#include "client/ui/Translations.h"
#include "client/ui/VideoParts.h"
#include "client/ui/CWebMeetingView.h"
#include "wire/Utf.h"
#include "client/ui/WMSettings.h"

namespace ui {

namespace {

// Printed on standard output for --help and on standard error after an unknown option.
const char* kUsage = R"(usage: Marivolte ['server=HOST[:PORT];cname=CONFERENCE;csid=PASSWORD;uname=NAME[;connection=proxy]']
       Marivolte 'marivolte://join?server=HOST%3APORT&cname=CONFERENCE&csid=PASSWORD&uname=NAME'
       Marivolte --register-url-handler    (installs the handler of marivolte: links for this user)
       Marivolte --help

Joins the conference on the relay as NAME. The password decides the role: the conference's
presenter password joins as presenter, its viewer password as viewer. Without the parameter
text, or with one that cannot be used (no known key, a bad port, a blank name), the join
window asks for server, conference, password and name, and accepts a pasted parameter text.
"connection=proxy" carries the links through the system's HTTP proxy settings.

Options are kept in $XDG_CONFIG_HOME/Quorventis/Marivolte Meeting.ini. The language follows
the system locale (English, Simplified or Traditional Chinese).

environment:
  MARIVOLTE_TRACE=1            trace lines on standard error
  MARIVOLTE_GEOMETRY=WxH+X+Y   place the window there instead of maximising it ("left" or
                               "right": that half of the screen)
  MARIVOLTE_LINK_SILENCE_MS=N  a relay silent for N ms counts as lost (default 90000)
  MARIVOLTE_CAMERA=SOURCE      the camera of "Send Video": v4l2 (or unset) the first video
                               device, pattern a moving test pattern, file:CLIP.y4m a looped clip

exit status: 0 after Exit, 1 when the join window was closed without joining, 2 on a bad
command line, 3 when the join was refused and the user quit, 4 when the link failed and the
user quit, 5 when there is no display to open the window on.
)";

}  // namespace

CWebMeetingApp::CWebMeetingApp(int& argc, char** argv) : QApplication(argc, argv) {
    // The settings key: Quorventis / the application title.
    setOrganizationName(QStringLiteral("Quorventis"));
    setApplicationName(QStringLiteral("Marivolte Meeting"));
    setApplicationDisplayName(QStringLiteral("Marivolte Meeting"));
    setWindowIcon(applicationIcon());
    // The frame's close waits 500 ms for the leave notice before the program ends.
    setQuitOnLastWindowClosed(false);
    installTranslations(*this);
}

CWebMeetingApp::~CWebMeetingApp() {
    // The session's threads first: they report to the windows.
    if (controller_) {
        controller_->stopSession();
        controller_->connection().stop();
        controller_->connection().join();
    }
    // The window-sharing host sends through the controller: it ends before it.
    if (documentSharing_) documentSharing_->host().shutdown();
    // The frame is released before the controller, which it was given through setController.
    frame_.reset();
    controller_.reset();
    sharing_.reset();
    documentSharing_.reset();
    video_.reset();
    audio_.reset();
}

std::u16string CWebMeetingApp::commandLineText(const QStringList& arguments) {
    // Drops the program name and rejoins the rest with spaces; e.g. prog,
    // "server=h;cname=c;csid=p;uname=Ann", "Lee" gives "server=h;cname=c;csid=p;uname=Ann Lee". It
    // is empty when only the program name is present.
    return arguments.mid(1).join(u' ').toStdU16String();
}

int CWebMeetingApp::checkArguments(int argc, char** argv) {
    // The whole list is scanned for help first, so help wins over an unknown option even one
    // placed earlier: "--bad --help" prints the usage on standard output and returns kExitOk.
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return AppController::kExitOk;
        }
    }
    for (int i = 1; i < argc; ++i) {
        // Any argument beginning with '-' is rejected, including a lone "-"; an empty argument
        // starts with '\0' and passes.
        if (argv[i][0] == '-') {
            std::fprintf(stderr, "Marivolte: unknown option %s\n", argv[i]);
            std::fputs(kUsage, stderr);
            return AppController::kExitUsage;
        }
    }
    // -1 tells the caller to go on with start-up.
    return -1;
}

bool CWebMeetingApp::InitInstance() {
    const QStringList args = arguments();
    // 1. The controller, with the stored media options.
    sharing_ = std::make_unique<DesktopSharingParts>();
    documentSharing_ = std::make_unique<DocumentSharingParts>();
    video_ = std::make_unique<VideoParts>();
    audio_ = std::make_unique<AudioParts>();
    // The ControllerParts set starts with what desktop sharing supplies, then document sharing
    // adds to it, then the video and audio managers are filled in.
    session::ControllerParts parts = sharing_->parts();
    documentSharing_->addTo(parts);
    parts.video = video_->manager();
    parts.audio = audio_->manager();
    controller_ = std::make_unique<AppController>(parts);
    // Two-step wiring: the parts exist before the controller is built from them, and only now can
    // each part be given the controller to send through.
    sharing_->setSender(controller_.get());
    // The desktop-sharing stop action is routed to the controller's endDesktopSharing.
    sharing_->setStopAction([c = controller_.get()] { c->endDesktopSharing(); });
    documentSharing_->setSender(controller_.get());
    video_->setController(controller_.get(), controller_.get(), controller_.get());
    audio_->setSender(controller_.get());
    {
        // The braces end this settings object right after the options are read.
        auto stored = openSettings();
        controller_->applyOptions(readMediaOptions(*stored));
    }
    // 2, 3. The command line into the connection; without a usable one, the join window.
    const std::u16string text = commandLineText(args);
    // Parsed even when the text is empty or faulty, so the join dialog starts from whatever fields
    // could be read.
    settings_ = session::parseCommandLine(text);
    // An empty command line is not checked; it goes straight to the join dialog with no fault
    // shown.
    const session::LaunchFault fault = text.empty() ? session::LaunchFault::None : session::checkLaunchText(text);
    if (text.empty() || fault != session::LaunchFault::None) {
        if (text.empty()) settings_.csid.clear();  // no built-in password in an empty form
        CJoinDialog dialog(settings_);
        auto stored = openSettings();
        // Remembered entries are loaded only for an empty command line, so values parsed from a
        // faulty text are not overwritten.
        if (text.empty()) dialog.loadRemembered(*stored);
        if (fault != session::LaunchFault::None) dialog.showFault(launchFaultText(fault));
        session::trace("CJoinDialog::shown");
        // Closing the join dialog ends start-up with kExitNotJoined; the controller and parts made
        // so far are released by the destructor.
        if (dialog.exec() != QDialog::Accepted) {
            exitStatus_ = AppController::kExitNotJoined;
            return false;
        }
        // The dialog's entries are remembered only after the user accepted them.
        dialog.remember(*stored);
        settings_ = dialog.settings();
    }
    // The connection has its identity before any window is attached; the view's bindController
    // reads the own name from it.
    controller_->connection().setIdentity(settings_);
    // Sockets, the rich-edit library and a document template need no set-up here; the
    // settings key was set with the application's names.
    // 10. The main frame with its views.
    frame_ = std::make_unique<CMainFrame>();
    // 11. The controller and the windows know each other.
    controller_->attachWindows(frame_.get(), frame_->mainView());
    sharing_->attach(frame_.get());
    documentSharing_->attach(frame_.get());
    video_->attach(frame_.get());
    // Maps a participant number to a tunnel id by comparing each member's tmpid text with the
    // decimal number; e.g. 7 matches "7" but not "07". It returns nullopt when no member matches.
    audio_->attach(frame_->mainView()->membersList(), [c = controller_.get()](uint16_t n) -> std::optional<std::u16string> {
        for (const auto& m : c->participants().members())
            if (m.tmpid == wire::widen(std::to_string(n))) return m.id;
        return std::nullopt;
    });
    frame_->setController(controller_.get());
    // 12. Maximised, unless placed by MARIVOLTE_GEOMETRY (two clients side by side). Without
    // a window manager nobody maximises, so take the screen first.
    if (frame_->applyGeometryFromEnvironment()) {
        frame_->show();
    } else {
        // primaryScreen can be null; then the window is only maximised.
        if (QScreen* screen = primaryScreen()) frame_->setGeometry(screen->availableGeometry());
        frame_->showMaximized();
    }
    frame_->activateWindow();
    // The input box takes the focus so the user can type at once.
    frame_->mainView()->inputBox()->setFocus();
    session::trace("CMainFrame::shown");
    // 13. The session: the join request goes out.
    controller_->startSession();
    return true;
}

}  // namespace ui
