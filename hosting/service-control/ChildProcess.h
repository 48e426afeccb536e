// Starting, waiting for and ending child processes for the service programs and tools; any
// thread may call these, each call is about the child it is given.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace hosting {

// The full path of the running program (/proc/self/exe).
std::filesystem::path programPath();

// Starts argv[0] (a path, or a name looked up in PATH) with `cwd` as working folder (empty:
// the caller's), default signal dispositions and an empty signal mask. quiet: standard output
// and error go to /dev/null. ownGroup: the child leads a process group of its own, so that
// keys on the caller's terminal (Ctrl+C, Ctrl+Z) reach only the caller. Returns the pid, or -1
// with `error` set to the errno.
pid_t spawnProgram(const std::vector<std::string>& argv, const std::filesystem::path& cwd, int& error,
                   bool quiet = false, bool ownGroup = false);

// Waits up to `timeout` for the child to end and reaps it. True when it ended; `status` gets
// the waitpid status.
bool waitChild(pid_t pid, std::chrono::milliseconds timeout, int& status);

// Ends a child: SIGTERM, up to `grace` for it to end, then SIGKILL; always reaps it.
void endChild(pid_t pid, std::chrono::milliseconds grace);

struct RunResult {
    bool started = false;
    int error = 0;         // errno when it could not start
    bool exited = false;   // ended by itself within the time limit
    int exitCode = -1;     // its exit status, or -1 when ended by a signal
};
// Runs a program to its end (killed after `timeout`).
RunResult runProgram(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                     bool quiet = true, const std::filesystem::path& cwd = {});

// "exit status 3", "could not start: No such file or directory", ...
std::string describe(const RunResult& r);

}  // namespace hosting
