#include "client/ui/CWebMeetingApp.h"

#include <cstdio>

#include <QScreen>

#include "client/session/Trace.h"
#include "client/ui/AppController.h"
#include "client/media/audio/AudioConfManager.h"
#include "client/ui/AudioParts.h"
#include "client/ui/CMainFrame.h"
#include "client/ui/DesktopSharingParts.h"
#include "client/ui/Icons.h"
#include "client/ui/Translations.h"
#include "client/ui/CWebMeetingView.h"
#include "wire/Utf.h"
#include "client/ui/WMSettings.h"

namespace ui {

namespace {

const char* kUsage = R"(usage: Marivolte 'server=HOST[:PORT];cname=CONFERENCE;csid=PASSWORD;uname=NAME[;connection=proxy]'

Joins the conference on the relay as NAME. The password decides the role: the conference's
presenter password joins as presenter, its viewer password as viewer. Without a command
line: conference "demo" as "guest" on localhost:7780. "connection=proxy" carries the links
through the system's HTTP proxy settings.

Options are kept in $XDG_CONFIG_HOME/Quorventis/Marivolte Meeting.ini. The language follows
the system locale (English, Simplified or Traditional Chinese). MARIVOLTE_TRACE=1 writes
trace lines to standard error.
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
    frame_.reset();
    controller_.reset();
    sharing_.reset();
    audio_.reset();
}

std::u16string CWebMeetingApp::commandLineText(const QStringList& arguments) {
    return arguments.mid(1).join(u' ').toStdU16String();
}

bool CWebMeetingApp::InitInstance() {
    const QStringList args = arguments();
    if (args.size() == 2 && (args[1] == QLatin1String("--help") || args[1] == QLatin1String("-h"))) {
        std::fputs(kUsage, stdout);
        exitStatus_ = 0;
        return false;
    }
    // 1. The controller, with the stored media options.
    sharing_ = std::make_unique<DesktopSharingParts>();
    audio_ = std::make_unique<AudioParts>();
    session::ControllerParts parts = sharing_->parts();
    parts.audio = audio_->manager();
    controller_ = std::make_unique<AppController>(parts);
    sharing_->setSender(controller_.get());
    audio_->setSender(controller_.get());
    {
        auto stored = openSettings();
        controller_->applyOptions(readMediaOptions(*stored));
    }
    // 2, 3. The command line into the connection.
    settings_ = session::parseCommandLine(commandLineText(args));
    controller_->connection().setIdentity(settings_);
    // Sockets, the rich-edit library and a document template need no set-up here; the
    // settings key was set with the application's names.
    // 10. The main frame with its views.
    frame_ = std::make_unique<CMainFrame>();
    // 11. The controller and the windows know each other.
    controller_->attachWindows(frame_.get(), frame_->mainView());
    sharing_->attach(frame_.get());
    audio_->attach(frame_->mainView()->membersList(), [c = controller_.get()](uint16_t n) -> std::optional<std::u16string> {
        for (const auto& m : c->participants().members())
            if (m.tmpid == wire::widen(std::to_string(n))) return m.id;
        return std::nullopt;
    });
    frame_->setController(controller_.get());
    // 12. Maximised. Without a window manager nobody maximises, so take the screen first.
    if (QScreen* screen = primaryScreen()) frame_->setGeometry(screen->availableGeometry());
    frame_->showMaximized();
    frame_->activateWindow();
    frame_->mainView()->inputBox()->setFocus();
    session::trace("CMainFrame::shown");
    // 13. The session: the join request goes out.
    controller_->startSession();
    return true;
}

}  // namespace ui
