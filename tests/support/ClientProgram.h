// ClientProgram: a program that an end-to-end test starts on one of its test displays (a
// Marivolte client, or a helper window), traced, in English, with its own settings folder and
// its output in a log. It is ended (TERM, then KILL after 5 s) when its owner goes, so no path
// of a test, a failed assertion included, leaves it running. One owner thread.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace xtest {

// Where a test keeps its logs and screenshots: below TEST_OUTPUT_DIR when set (CI keeps it),
// else below the test's temporary folder.
inline std::filesystem::path outputFolder(const std::string& name) {
    const char* d = std::getenv("TEST_OUTPUT_DIR");
    std::filesystem::path p = std::filesystem::path(d ? d : ::testing::TempDir().c_str()) / name;
    std::filesystem::create_directories(p);
    return p;
}

// Runs a shell command (xdotool, import, ...) against a display; true when it exits 0.
inline bool onDisplay(const std::string& display, const std::string& command) {
    return std::system(("DISPLAY=" + display + " " + command + " >/dev/null 2>&1").c_str()) == 0;
}

class ClientProgram {
public:
    using Environment = std::vector<std::pair<std::string, std::string>>;

    ClientProgram(const std::string& display, const std::vector<std::string>& argv,
                  const std::filesystem::path& log, const std::filesystem::path& config,
                  const Environment& extra = {}) {
        // Everything the child needs is prepared before the fork.
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        pid_ = fork();
        if (pid_ != 0) return;
        setenv("DISPLAY", display.c_str(), 1);
        setenv("MARIVOLTE_TRACE", "1", 1);
        setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        setenv("LANG", "en_US.UTF-8", 1);
        setenv("LANGUAGE", "", 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        for (const auto& [name, value] : extra) setenv(name.c_str(), value.c_str(), 1);
        const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out >= 0) {
            dup2(out, 1);
            dup2(out, 2);
        }
        execvp(args[0], args.data());
        _exit(127);
    }
    ~ClientProgram() { stop(); }
    ClientProgram(const ClientProgram&) = delete;
    ClientProgram& operator=(const ClientProgram&) = delete;

    bool started() const { return pid_ > 0; }

    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        for (int i = 0; i < 100; ++i) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

}  // namespace xtest
