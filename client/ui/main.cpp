// Marivolte: the desktop client of Marivolte Meeting.
#include <cstdlib>
#include <string>
#include <vector>

#include "client/ui/CWebMeetingApp.h"
#include "client/ui/UrlHandler.h"

// Sanitizer builds: the system libraries under Qt (fontconfig's caches, D-Bus's connection
// data) keep some memory for the life of the process; ours must still be freed.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\nleak:libdbus-1.so\n"; }

int main(int argc, char** argv) {
    // A marivolte: link becomes the parameter text; registering the link handler needs no display.
    std::vector<std::string> arguments(argv, argv + argc);
    if (const auto status = ui::handleLinkArguments(arguments)) return *status;
    // The usage needs no display: without one, Qt's offscreen platform serves.
    if (arguments.size() == 2 && (arguments[1] == "--help" || arguments[1] == "-h") && !std::getenv("DISPLAY") &&
        !std::getenv("WAYLAND_DISPLAY"))
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
    std::vector<char*> pointers;
    for (std::string& a : arguments) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    int count = argc;
    ui::CWebMeetingApp app(count, pointers.data());
    if (!app.InitInstance()) return app.exitStatus();
    return app.exec();
}
