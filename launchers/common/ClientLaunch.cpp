#include "launchers/common/ClientLaunch.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "launchers/common/RegistryHive.h"
#include "wire/Utf.h"

extern char** environ;

namespace launchers {

namespace {

// At most `limit` code units, up to the first NUL, without a high surrogate left at the end.
std::u16string_view cut(std::u16string_view s, std::size_t limit) {
    s = s.substr(0, s.find(u'\0'));
    if (s.size() > limit) {
        s = s.substr(0, limit);
        if (!s.empty() && s.back() >= 0xD800 && s.back() <= 0xDBFF) s.remove_suffix(1);
    }
    return s;
}

// The install folder holds at most 129 characters (a 260-byte value of wide characters).
constexpr std::size_t kInstallFolderLimit = 129;

// A failed launch is not the page's business, but whoever debugs it sees why.
void trace(const std::string& line) {
    if (std::getenv("MARIVOLTE_TRACE")) std::fprintf(stderr, "%s\r\n", line.c_str());
}

}  // namespace

std::u16string parameterText(std::u16string_view server, std::u16string_view cname, std::u16string_view csid,
                             std::u16string_view uname, std::size_t valueLimit) {
    std::u16string text = u"server=";
    text += cut(server, valueLimit);
    text += u";cname=";
    text += cut(cname, valueLimit);
    text += u";csid=";
    text += cut(csid, valueLimit);
    text += u";uname=";
    text += cut(uname, valueLimit);
    return std::u16string(cut(text, kParameterTextLimit));
}

std::optional<std::filesystem::path> installFolder() {
    const IniRegistryHive hive(currentUserFile());
    const std::optional<std::string> folder = hive.value(kInstallKey, "");
    if (!folder || folder->empty() || folder->front() != '/') return std::nullopt;
    if (wire::utf8ToUtf16(*folder).size() > kInstallFolderLimit) return std::nullopt;
    return std::filesystem::path(*folder);
}

pid_t launchClient(std::u16string_view parameterText) {
    // Without an install folder there is nothing to start (the folder-less path would name
    // a program in the root folder).
    const std::optional<std::filesystem::path> folder = installFolder();
    if (!folder) {
        trace("ClientLaunch::launchClient no install folder in " + currentUserFile().string());
        return -1;
    }
    const std::string program = (*folder / kClientProgram).string();
    const std::string argument = wire::utf16ToUtf8(parameterText);

    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return -1;
    posix_spawn_file_actions_addchdir_np(&actions, folder->c_str());
    char* argv[] = {const_cast<char*>(kClientProgram.data()), const_cast<char*>(argument.c_str()), nullptr};
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
        trace("ClientLaunch::launchClient " + program + ": error " + std::to_string(failed));
        return -1;
    }
    // The browser is not ours to burden with a zombie: reap the client when it ends. The
    // library is linked "nodelete", so the thread's code stays mapped after an unload.
    try {
        std::thread([pid] {
            while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
        // No thread to spare: the client still runs; it stays a zombie once it ends.
    }
    return pid;
}

}  // namespace launchers
