// The client's icons, drawn by code so that they stay crisp at 16, 24 and 48 pixels and need
// no image files: toolbar commands, the members list, the application. User interface
// thread only (QPixmap).
#pragma once

#include <QIcon>

namespace ui {

// The icon of a toolbar command (see Commands.h); a null icon for commands without one.
QIcon commandIcon(int command);
// Icon 0 of the members list: a person.
QIcon memberIcon();
// The members list's mark of the presenter: the person with a screen.
QIcon presenterIcon();
// The application's icon (window, About box).
QIcon applicationIcon();

}  // namespace ui
