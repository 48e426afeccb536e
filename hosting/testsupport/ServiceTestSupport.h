// Helpers for the end-to-end tests of the hosting programs: private folders, programs started
// with their own environment and output files, waiting on conditions with generous limits.
// Test threads only.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace hostingtest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// mkdtemp fills in the XXXXXX part and creates the folder; an empty path signals failure.
inline fs::path makeTempFolder(const std::string& tag) {
    std::string pattern = (fs::temp_directory_path() / ("marivolte-" + tag + "-XXXXXX")).string();
    char* made = mkdtemp(pattern.data());
    return made ? fs::path(made) : fs::path();
}

struct TempFolder {
    explicit TempFolder(const std::string& tag) : path(makeTempFolder(tag)) {}
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    ~TempFolder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    fs::path path;
};

inline std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void writeFile(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

// Polls `cond` every 20 ms until it holds or `limit` passes.
inline bool waitFor(const std::function<bool()>& cond, std::chrono::milliseconds limit = 20s) {
    // Checks one last time after the limit, so a condition that came true during the final sleep
    // still counts.
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (cond()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return cond();
}

// Binding port 0 lets the kernel choose a free port, read back with getsockname. The socket is
// closed before returning, so the port is free but not held.
inline uint16_t freePort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

// True once something accepts connections on the loopback address at that port.
inline bool portAnswers(uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

// The children of a process, from /proc.
inline std::vector<pid_t> childrenOf(pid_t parent) {
    std::vector<pid_t> out;
    for (const auto& e : fs::directory_iterator("/proc")) {
        std::string name = e.path().filename();
        // Only entries with all-numeric names are processes.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string status = readFile(e.path() / "status");
        auto at = status.find("\nPPid:\t");
        // Adding 7 skips the "\nPPid:\t" prefix so that atoi reads the parent's pid; zombies are
        // left out.
        if (at != std::string::npos && std::atoi(status.c_str() + at + 7) == parent) {
            if (status.find("State:\tZ") == std::string::npos) out.push_back(std::stoi(name));
        }
    }
    return out;
}

// A program run with extra environment, its output into files, ended on destruction.
class Program {
public:
    // ownGroup: the program leads a process group, as a job started from a shell does.
    Program(std::vector<std::string> argv, const fs::path& cwd, const std::vector<std::string>& env,
            const fs::path& outFile, bool ownGroup = false)
        : out_(outFile) {
        std::vector<std::string> envStrings;
        for (char** e = environ; *e; ++e) {
            std::string var(*e);
            bool overridden = false;
            // An inherited variable is dropped when an env entry has the same name up to and
            // including '='; for example, PATH=/x in env replaces the inherited PATH.
            for (const auto& x : env) overridden |= var.compare(0, x.find('=') + 1, x, 0, x.find('=') + 1) == 0;
            if (!overridden) envStrings.push_back(var);
        }
        for (const auto& e : env) envStrings.push_back(e);
        std::vector<char*> envp, args;
        for (auto& e : envStrings) envp.push_back(e.data());
        envp.push_back(nullptr);
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
        // O_APPEND lets several runs add to the same file; standard error is joined to standard
        // output.
        posix_spawn_file_actions_addopen(&fa, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        if (ownGroup) {
            posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
            posix_spawnattr_setpgroup(&attr, 0);
        }
        // posix_spawnp searches PATH. On failure pid_ is -1, so running() returns false and wait
        // returns -1.
        if (posix_spawnp(&pid_, args[0], &fa, &attr, args.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        posix_spawnattr_destroy(&attr);
    }
    ~Program() {
        // Kills and reaps the program only if running() or wait has not already collected it.
        if (pid_ > 0 && !done_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    pid_t pid() const { return pid_; }
    bool running() {
        if (done_ || pid_ <= 0) return false;
        int st = 0;
        // Reaps the program without blocking and keeps its status the first time it is seen ended.
        if (waitpid(pid_, &st, WNOHANG) == pid_) {
            done_ = true;
            status_ = st;
        }
        return !done_;
    }
    // Exit code after the end (waits up to `limit`); -1 when killed by a signal or still running.
    int wait(std::chrono::milliseconds limit = 30s) {
        waitFor([this] { return !running(); }, limit);
        if (!done_) return -1;
        // A program that exits with 3 gives 3; one ended by a signal gives -1.
        return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
    }
    std::string output() const { return readFile(out_); }

private:
    fs::path out_;
    pid_t pid_ = -1;
    bool done_ = false;
    int status_ = 0;
};

// Runs a program to its end and returns its exit code; output into `outFile`.
inline int runToEnd(std::vector<std::string> argv, const std::vector<std::string>& env, const fs::path& outFile,
                    const fs::path& cwd = {}) {
    // Waits up to 60 seconds; a program still running then gives -1 and is killed by the
    // destructor.
    Program p(std::move(argv), cwd, env, outFile);
    return p.wait(60s);
}

}  // namespace hostingtest
