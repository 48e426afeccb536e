// Marivolte: the desktop client of Marivolte Meeting.
#include "client/ui/CWebMeetingApp.h"

int main(int argc, char** argv) {
    ui::CWebMeetingApp app(argc, argv);
    if (!app.InitInstance()) return app.exitStatus();
    return app.exec();
}
