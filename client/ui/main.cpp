// Marivolte: the desktop client of Marivolte Meeting.
#include "client/ui/CWebMeetingApp.h"

// Sanitizer builds: the system libraries under Qt (fontconfig's caches, D-Bus's connection
// data) keep some memory for the life of the process; ours must still be freed.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\nleak:libdbus-1.so\n"; }

int main(int argc, char** argv) {
    // --help and bad options need no display.
    if (const int status = ui::CWebMeetingApp::checkArguments(argc, argv); status >= 0) return status;
    ui::CWebMeetingApp app(argc, argv);
    if (!app.InitInstance()) return app.exitStatus();
    return app.exec();
}
