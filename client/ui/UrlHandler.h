// UrlHandler: the client as the desktop's handler of marivolte: links. main() calls it before
// the application object exists, so that the registration needs no display and a link
// argument becomes the parameter text that the start-up reads. Main thread, once.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace ui {

// The option that installs the handler for the user.
inline constexpr const char* kRegisterUrlHandlerOption = "--register-url-handler";

// Looks at the program's arguments (the program name first). "--register-url-handler"
// registers the handler and gives its exit status. An argument that is a marivolte: link is
// replaced by the parameter text of its values; a link that cannot be used is reported on
// standard error and, when there is a display, in a message box, and gives exit status 2.
// None when the start-up goes on with the (possibly rewritten) arguments.
std::optional<int> handleLinkArguments(std::vector<std::string>& arguments);

// Writes marivolte.desktop into $XDG_DATA_HOME/applications (~/.local/share when unset) to
// run this program with the link, and makes it the default handler of
// x-scheme-handler/marivolte with xdg-mime when xdg-mime is there. 0, or 1 with a message.
int registerUrlHandler();

// The desktop file's text for a program at the given absolute path.
std::string desktopEntry(const std::string& program);

}  // namespace ui
