/*
 * Makes the program's command line the desktop's link handler. handleLinkArguments either runs
 * registerUrlHandler or rewrites each argument that starts with the link scheme into the parameter
 * text produced by session::parseJoinLink and toParameterText. registerUrlHandler finds this
 * program through /proc/self/exe, writes the desktopEntry text into the user's applications folder
 * through a temporary file and a rename, and runs update-desktop-database and xdg-mime if they are
 * on PATH. Messages go to standard output and standard error; a refused link also gets a
 * short-lived QApplication for a message box.
 */
#include "client/ui/UrlHandler.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <QApplication>
#include <QMessageBox>
#include <QString>

#include "client/session/JoinLink.h"
#include "wire/Utf.h"

// The process environment, passed to posix_spawnp so each child sees the same variables.
extern char** environ;

namespace ui {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kScheme = "marivolte:";
constexpr const char* kDesktopFile = "marivolte.desktop";
constexpr const char* kMimeType = "x-scheme-handler/marivolte";

// A case-insensitive prefix test against kScheme that lowers ASCII capitals only. An argument
// shorter than the scheme is not a link.
bool isLink(const std::string& argument) {
    if (argument.size() < kScheme.size()) return false;
    for (std::size_t i = 0; i < kScheme.size(); ++i) {
        const char c = argument[i];
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != kScheme[i]) return false;
    }
    return true;
}

// A refused link: standard error always; a message box when the desktop can show one (a
// link opened from a browser has no terminal to read).
void reportRefusedLink(const std::u16string& message, std::vector<std::string>& arguments) {
    std::fprintf(stderr, "Marivolte: %s\n", wire::utf16ToUtf8(message).c_str());
    // Either display variable is enough to try a box. Without one, or with no program name for
    // argv, standard error is the only report.
    const bool display = std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY");
    if (!display || arguments.empty()) return;
    int argc = 1;
    // A one-element argv made from the program's own name. The QApplication lives only until the
    // box is closed and the function returns.
    char* argv[] = {arguments.front().data(), nullptr};
    QApplication app(argc, argv);
    QMessageBox::critical(nullptr, QStringLiteral("Marivolte Meeting"), QString::fromStdU16String(message));
}

// Runs a program found on PATH and waits for it; its exit status, or -1 when it is not there.
int runFromPath(std::vector<std::string> command) {
    // command is taken by value, so its strings stay alive and writable behind the argv pointers
    // until the child has been waited for.
    std::vector<char*> argv;
    for (auto& a : command) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    // waitpid is retried when a signal interrupts it; any other failure gives -1, the same as a
    // missing program.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    // A child that did not exit normally, for example one killed by a signal, reports 128.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// Splits PATH at its colons and looks for an executable of that name in each folder, skipping
// empty entries. An unset PATH is read as /usr/bin:/bin. This lets registerUrlHandler tell a
// missing tool apart from a tool that failed.
bool onPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "/usr/bin:/bin";
    while (true) {
        const std::size_t colon = rest.find(':');
        const fs::path dir(std::string(rest.substr(0, colon)));
        if (!dir.empty() && access((dir / program).c_str(), X_OK) == 0) return true;
        if (colon == std::string_view::npos) return false;
        rest.remove_prefix(colon + 1);
    }
}

// The Exec key: a plain path as it is (the generic xdg-open splits at spaces and does not
// read quotes), any other quoted as the desktop entry format says.
std::string execProgram(const std::string& program) {
    // A path is plain when it holds only letters, digits and / . _ + -. Any other path is put in
    // double quotes and each % is doubled. A double quote, backtick or $ gets two backslashes
    // before it in the file text, and a backslash becomes four. For example, /opt/my app/bin is
    // written inside double quotes.
    const bool plain = program.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789/._+-") ==
                       std::string::npos;
    if (plain) return program;
    std::string quoted = "\"";
    for (char c : program) {
        if (c == '"' || c == '`' || c == '$') quoted += "\\\\";  // the quoting's backslash, escaped for the file
        if (c == '\\') quoted += "\\\\\\";
        if (c == '%') quoted += '%';
        quoted += c;
    }
    return quoted + "\"";
}

}  // namespace

// The entry has one key per line, which is why the program path must hold no line break. %u in
// Exec stands for the single link the desktop passes, NoDisplay keeps the entry out of menus, and
// MimeType lists only the link scheme's type.
std::string desktopEntry(const std::string& program) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Marivolte Meeting\n"
           "Comment=Join a meeting from a marivolte: link\n"
           "Exec=" + execProgram(program) + " %u\n"
           "Terminal=false\n"
           "NoDisplay=true\n"
           "MimeType=" + std::string(kMimeType) + ";\n";
}

// Each failure prints a message and returns 1. A missing xdg-mime is not a failure: the function
// returns 0 after saying what to do by hand.
int registerUrlHandler() {
    std::error_code ec;
    const fs::path program = fs::canonical("/proc/self/exe", ec);
    // A line break in the path would end the Exec line early, so such a path is refused with the
    // same message as a path that cannot be read.
    if (ec || program.string().find_first_of("\r\n") != std::string::npos) {
        std::fprintf(stderr, "Marivolte: cannot tell where this program is installed\n");
        return 1;
    }
    fs::path dataHome;
    // Only an absolute XDG_DATA_HOME is used. Otherwise HOME/.local/share is used, and if neither
    // is absolute there is nowhere to write.
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/') {
        dataHome = data;
    } else if (const char* home = std::getenv("HOME"); home && *home == '/') {
        dataHome = fs::path(home) / ".local" / "share";
    } else {
        std::fprintf(stderr, "Marivolte: neither XDG_DATA_HOME nor HOME names a folder\n");
        return 1;
    }
    const fs::path folder = dataHome / "applications";
    const fs::path file = folder / kDesktopFile;
    // The entry is written to a .new file first and then renamed over the real one, so the desktop
    // never reads a half-written entry.
    const fs::path temporary = folder / (std::string(kDesktopFile) + ".new");
    fs::create_directories(folder, ec);
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << desktopEntry(program.string());
        // The stream is flushed before the check, so a write error shows in its state while the
        // file is still open.
        out.flush();
        if (!out) {
            std::fprintf(stderr, "Marivolte: cannot write %s\n", temporary.c_str());
            return 1;
        }
    }
    fs::rename(temporary, file, ec);
    if (ec) {
        std::fprintf(stderr, "Marivolte: cannot write %s: %s\n", file.c_str(), ec.message().c_str());
        fs::remove(temporary, ec);
        return 1;
    }
    std::printf("Installed %s\n", file.c_str());
    // Refreshes the desktop's cache for the folder if the tool exists; its exit status is not
    // used.
    if (onPath("update-desktop-database")) runFromPath({"update-desktop-database", folder.string()});
    if (!onPath("xdg-mime")) {
        std::printf("xdg-mime is not installed: make %s the handler of %s in the desktop's settings\n", kDesktopFile,
                    kMimeType);
        return 0;
    }
    // Makes the entry the default handler of the type. A non-zero status, including -1 when the
    // spawn failed, counts as an error.
    const int status = runFromPath({"xdg-mime", "default", kDesktopFile, kMimeType});
    if (status != 0) {
        std::fprintf(stderr, "Marivolte: xdg-mime default %s %s failed (status %d)\n", kDesktopFile, kMimeType, status);
        return 1;
    }
    std::printf("marivolte: links now open %s\n", program.c_str());
    return 0;
}

// The register option counts only as the sole argument. Each argument that starts with the scheme
// is parsed: the first refused one stops everything with status 2, and each accepted one is
// replaced in place by its parameter text in UTF-8. Example: {program, link} becomes {program,
// parameter text} and the result is std::nullopt.
std::optional<int> handleLinkArguments(std::vector<std::string>& arguments) {
    if (arguments.size() == 2 && arguments[1] == kRegisterUrlHandlerOption) return registerUrlHandler();
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        if (!isLink(arguments[i])) continue;
        const auto parsed = session::parseJoinLink(arguments[i]);
        if (const auto* message = std::get_if<std::u16string>(&parsed)) {
            reportRefusedLink(*message, arguments);
            return 2;
        }
        arguments[i] = wire::utf16ToUtf8(session::toParameterText(std::get<session::JoinLink>(parsed)));
    }
    return std::nullopt;
}

}  // namespace ui
