// ClientLaunch: what both browser launchers do once a page has called them: build the
// client's parameter text from the four values and start the installed client program from
// its install folder. Called on the browser's plug-in thread; keeps no state between calls.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace launchers {

// The install folder key of the current user's hive; its default value is the folder.
inline constexpr std::string_view kInstallKey = "Software\\Quorventis Marivolte Meeting 2008";
// The client program in that folder.
inline constexpr std::string_view kClientProgram = "Marivolte";
// The parameter text never exceeds 1023 code units (the launchers' text buffer).
inline constexpr std::size_t kParameterTextLimit = 1023;
// Each value of the control's Run is cut to this many code units.
inline constexpr std::size_t kValueLimit = 259;

// "server=%s;cname=%s;csid=%s;uname=%s" with the values inserted as they are (nothing is
// quoted or escaped). Each value ends at its first NUL and is cut to valueLimit code units;
// the whole text is cut to kParameterTextLimit. A cut never leaves half a surrogate pair.
std::u16string parameterText(std::u16string_view server, std::u16string_view cname, std::u16string_view csid,
                             std::u16string_view uname, std::size_t valueLimit = kParameterTextLimit);

// The install folder from the current user's hive; none when the value is missing, longer
// than 129 characters, or not an absolute path.
std::optional<std::filesystem::path> installFolder();

// Starts "Marivolte" of the install folder with the text as its one argument and the folder
// as working directory; the process id, or -1 when nothing was started (no install folder,
// no program). The caller does not wait: a detached thread reaps the process when it ends.
pid_t launchClient(std::u16string_view parameterText);

}  // namespace launchers
