// XvfbServer: a private Xvfb for tests that need a real X server. It lets Xvfb choose a free
// display number (-displayfd), so parallel tests never collide, and ends it on destruction.
// ok() is false when Xvfb is not installed; tests then skip. One owner thread.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace xtest {

class XvfbServer {
public:
    explicit XvfbServer(int width = 1920, int height = 1080, int depth = 24) {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            // A test that dies (an X error ends it through Xlib's default handler) takes its
            // server along instead of leaving it running.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            close(fds[0]);
            // XVFB_LOG names a file for the server's own messages (for debugging a test).
            const char* log = getenv("XVFB_LOG");
            const int out = open(log ? log : "/dev/null", O_WRONLY | O_CREAT | O_APPEND, 0644);
            dup2(out, 1);
            dup2(out, 2);
            const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x" + std::to_string(depth);
            const std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
                   "-noreset", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        while (poll(&p, 1, 15000) > 0) {
            char c;
            if (read(fds[0], &c, 1) != 1) break;
            if (c == '\n') break;
            number.push_back(c);
        }
        close(fds[0]);
        if (!number.empty()) name_ = ":" + number;
    }
    ~XvfbServer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    bool ok() const { return !name_.empty(); }
    const std::string& display() const { return name_; }
    // Points DISPLAY of this process at the server (the capture and the hooks read it).
    void makeDefault() const { setenv("DISPLAY", name_.c_str(), 1); }

private:
    pid_t pid_ = -1;
    std::string name_;
};

}  // namespace xtest
