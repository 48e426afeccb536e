/*
 * Starts, waits for and stops child processes with POSIX spawn and waitpid. spawnProgram returns a
 * pid, waitChild polls that pid until it is reaped or a deadline passes, and endChild escalates
 * from SIGTERM to SIGKILL and then reaps. runProgram chains these into one blocking run, and
 * describe turns its RunResult into a sentence. Once a pid has been reaped it must not be passed
 * again, since the system may reuse it.
 */
#include "hosting/service-control/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <thread>

extern char** environ;

namespace hosting {

// Returns an empty path when the link cannot be read, for instance where /proc is not mounted.
std::filesystem::path programPath() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : p;
}

pid_t spawnProgram(const std::vector<std::string>& argv, const std::filesystem::path& cwd, int& error,
                   bool quiet, bool ownGroup) {
    error = 0;
    if (argv.empty()) {
        error = EINVAL;
        return -1;
    }
    std::vector<char*> args;
    // The pointers borrow argv's strings, so argv must stay unchanged until posix_spawnp returns.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    // An empty cwd adds no action, so the child keeps the caller's working folder.
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    if (quiet) {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    // Children inherit the caller's signal mask, and the service programs block their control
    // signals. Without an empty mask the child would never see SIGTERM. A full default set also
    // resets signals the caller ignores, which exec alone would keep ignored.
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (ownGroup) {
        flags |= POSIX_SPAWN_SETPGROUP;
        posix_spawnattr_setpgroup(&attr, 0);
    }
    posix_spawnattr_setflags(&attr, flags);
    pid_t pid = -1;
    // posix_spawnp returns the error number itself rather than setting errno, so rc goes straight
    // into error. Both spawn objects are destroyed on either path.
    int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        error = rc;
        return -1;
    }
    return pid;
}

// Polls every 10 ms with WNOHANG so that the deadline holds, and a zero timeout checks once. A
// failure other than EINTR, such as ECHILD, still returns true and leaves status unwritten.
bool waitChild(pid_t pid, std::chrono::milliseconds timeout, int& status) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return true;
        if (r < 0 && errno != EINTR) return true;  // not our child any more
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void endChild(pid_t pid, std::chrono::milliseconds grace) {
    // Guards against kill(0) and kill(-1), which would signal the caller's whole group or every
    // process it may signal.
    if (pid <= 0) return;
    int status = 0;
    kill(pid, SIGTERM);
    if (waitChild(pid, grace, status)) return;
    kill(pid, SIGKILL);
    // After SIGKILL this blocks with no deadline, retrying only on EINTR, so the child is not left
    // as a zombie.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

RunResult runProgram(const std::vector<std::string>& argv, std::chrono::milliseconds timeout, bool quiet,
                     const std::filesystem::path& cwd) {
    RunResult r;
    pid_t pid = spawnProgram(argv, cwd, r.error, quiet);
    if (pid < 0) return r;
    r.started = true;
    int status = 0;
    // On timeout the child gets one second after SIGTERM; exited then stays false and exitCode
    // stays -1.
    if (!waitChild(pid, timeout, status)) {
        endChild(pid, std::chrono::milliseconds(1000));
        return r;
    }
    r.exited = true;
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

std::string describe(const RunResult& r) {
    if (!r.started) return std::string("could not start: ") + std::strerror(r.error);
    if (!r.exited) return "did not end in time (stopped)";
    if (r.exitCode < 0) return "ended by a signal";
    return "exit status " + std::to_string(r.exitCode);
}

}  // namespace hosting
