// CWebMeetingApp: the client program's application object. It reads the command line
// ("server=...;cname=...;csid=...;uname=...;connection=..."), creates the conference
// controller with the stored media options, builds the main frame and its views, connects
// the controller to them, shows the frame maximised and starts the session. Every start is
// an independent participant. User interface thread only.
#pragma once

#include <memory>

#include <QApplication>

#include "client/session/CommandLine.h"

namespace ui {

class AppController;
class AudioParts;
class CMainFrame;
class DesktopSharingParts;
class DocumentSharingParts;
class VideoParts;

class CWebMeetingApp : public QApplication {
    Q_OBJECT
public:
    CWebMeetingApp(int& argc, char** argv);
    ~CWebMeetingApp() override;

    // The arguments before any display is opened: --help prints the usage (0), an unknown
    // option prints it on standard error (2); -1 when the program goes on.
    static int checkArguments(int argc, char** argv);

    // The start-up; false when the program must end (exit status in exitStatus()).
    bool InitInstance();
    int exitStatus() const { return exitStatus_; }

    AppController* controller() const { return controller_.get(); }
    CMainFrame* mainFrame() const { return frame_.get(); }
    const session::LaunchSettings& settings() const { return settings_; }

    // The command line as one text: the arguments after the program name, joined by spaces
    // (a launcher passes one argument; a shell may have split a name with a space in it).
    static std::u16string commandLineText(const QStringList& arguments);

private:
    session::LaunchSettings settings_;
    // Desktop sharing (host and viewer): made before the controller, destroyed after it.
    std::unique_ptr<DesktopSharingParts> sharing_;
    std::unique_ptr<DocumentSharingParts> documentSharing_;
    // Video capture and display: likewise made before the controller, destroyed after it.
    std::unique_ptr<VideoParts> video_;
    // Audio: made before the controller, destroyed after it.
    std::unique_ptr<AudioParts> audio_;
    std::unique_ptr<AppController> controller_;
    std::unique_ptr<CMainFrame> frame_;
    int exitStatus_ = 0;
};

}  // namespace ui
