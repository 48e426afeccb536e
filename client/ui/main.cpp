// Marivolte: the desktop client of Marivolte Meeting.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "client/ui/AppController.h"
#include "client/ui/CWebMeetingApp.h"
#include "client/ui/DisplayCheck.h"
#include "client/ui/UrlHandler.h"
#include "version/Version.h"

// Sanitizer builds: the system libraries under Qt (fontconfig's caches, D-Bus's connection
// data) keep some memory for the life of the process; ours must still be freed.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\nleak:libdbus-1.so\n"; }

int main(int argc, char** argv) {
    if (marivolte::versionRequested(argc, argv, "Marivolte")) return 0;
    // The About box shows it.
    QCoreApplication::setApplicationVersion(QString::fromLatin1(marivolte::kVersion));
    // A marivolte: link becomes the parameter text; registering the link handler needs no display.
    std::vector<std::string> arguments(argv, argv + argc);
    if (const auto status = ui::handleLinkArguments(arguments)) return *status;
    std::vector<char*> pointers;
    for (std::string& a : arguments) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    int count = static_cast<int>(arguments.size());
    // --help and bad options need no display.
    if (const int status = ui::CWebMeetingApp::checkArguments(count, pointers.data()); status >= 0) return status;
    if (const std::string why = ui::displayUnavailable(); !why.empty()) {
        std::fprintf(stderr, "Marivolte: %s\n", why.c_str());
        return ui::AppController::kExitNoDisplay;
    }
    ui::CWebMeetingApp app(count, pointers.data());
    if (!app.InitInstance()) return app.exitStatus();
    return app.exec();
}
