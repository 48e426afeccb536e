/*
 * Runs the renderer child and exchanges one framed request and answer with it at a time.
 * ensureStarted() spawns the program with its socket end as descriptor 3 and waits for a ready
 * message. call() starts the child when needed, sends, and waits; on any failure it kills and
 * reaps the child and raises the crash flag that takeCrashed() hands out once. pid_ and fd_ are
 * either both set for a live child or 0 and -1.
 */
#include "client/documents/RendererClient.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace documents {

namespace {

// Falls back to the current directory when the executable's link cannot be read.
std::string selfFolder() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string(".") : exe.parent_path().string();
}

}  // namespace

RendererClient::Options RendererClient::defaultOptions() {
    Options o;
    // A non-empty override variable wins; an empty one is ignored like an unset one.
    if (const char* p = std::getenv("MARIVOLTE_DOC_RENDERER"); p && *p) {
        o.program = p;
    } else {
        // Beside the program, or in the build tree's bin folder when run from tests/.
        const std::string here = selfFolder();
        o.program = here + "/marivolte-docrenderer";
        // The fallback path is used without checking that it exists.
        if (!std::filesystem::exists(o.program)) o.program = here + "/../bin/marivolte-docrenderer";
    }
    if (const char* p = std::getenv("MARIVOLTE_DOC_PROFILE"); p && *p) {
        o.profileDir = p;
    } else {
        const char* cache = std::getenv("XDG_CACHE_HOME");
        const char* home = std::getenv("HOME");
        // The cache base is $XDG_CACHE_HOME when it is set and non-empty, else $HOME/.cache, else
        // /tmp/.cache.
        const std::string base = cache && *cache ? cache : std::string(home ? home : "/tmp") + "/.cache";
        o.profileDir = base + "/Quorventis/docrenderer-profile";
    }
    return o;
}

RendererClient::RendererClient(Options options) : options_(std::move(options)) {}

RendererClient::~RendererClient() { kill(); }

// SIGKILL cannot be caught, so the blocking waitpid returns once the child is gone. It is retried
// on EINTR so that no zombie is left.
void RendererClient::kill() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    pid_ = 0;
}

bool RendererClient::takeCrashed() {
    const bool c = crashed_;
    crashed_ = false;
    return c;
}

bool RendererClient::ensureStarted() {
    if (pid_ > 0) {
        // Found dead between requests (killed from outside): reaped and reported.
        int status = 0;
        // WNOHANG checks without blocking; for a live child the result is 0, and that child is
        // reused.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = 0;
            ::close(fd_);
            fd_ = -1;
            crashed_ = true;
        } else {
            return true;
        }
    }
    std::error_code ec;
    // Errors creating the profile folder are ignored here.
    std::filesystem::create_directories(options_.profileDir, ec);
    int sv[2];
    // SOCK_CLOEXEC keeps both ends out of any other spawned program; the child gets its end only
    // through the dup2 below.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
        lastError_ = "socketpair failed";
        return false;
    }
    // The child's end becomes descriptor 3 (dup2 clears close-on-exec; when it already is
    // 3, dup2 does nothing and the flag is cleared here).
    if (sv[1] == 3) ::fcntl(sv[1], F_SETFD, 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, sv[1], 3);
    // The number passed on the command line must match the dup2 target.
    const std::string fdText = "3";
    std::vector<char*> argv = {const_cast<char*>(options_.program.c_str()), const_cast<char*>("--fd"),
                               const_cast<char*>(fdText.c_str()), const_cast<char*>("--profile"),
                               const_cast<char*>(options_.profileDir.c_str()), nullptr};
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, options_.program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(sv[1]);
    if (rc != 0) {
        ::close(sv[0]);
        lastError_ = "cannot start " + options_.program;
        return false;
    }
    pid_ = pid;
    fd_ = sv[0];
    docproto::Message m;
    // Start-up gets its own, longer time-out. Anything but a ready message, or no message in time,
    // ends the child.
    if (!docproto::readMessage(fd_, m, static_cast<int>(options_.startTimeout.count())) ||
        m.type != docproto::Type::ready) {
        lastError_ = "the document renderer did not start";
        kill();
        return false;
    }
    return true;
}

std::optional<docproto::Message> RendererClient::call(docproto::Type type, std::span<const std::uint8_t> body,
                                                      std::chrono::milliseconds timeout) {
    if (!ensureStarted()) return std::nullopt;
    // A zero or negative timeout selects the configured request time-out.
    if (timeout.count() <= 0) timeout = options_.requestTimeout;
    docproto::Message m;
    if (!docproto::writeMessage(fd_, type, body) || !docproto::readMessage(fd_, m, static_cast<int>(timeout.count()))) {
        // Dead, hung or garbled: the child is ended either way, so no answer can arrive late
        // and be taken for the next request's.
        int status = 0;
        // Checking without blocking tells a dead child from a hung one, but only for the error
        // text; both are killed.
        const bool died = ::waitpid(pid_, &status, WNOHANG) == pid_;
        lastError_ = died ? "the document renderer stopped" : "the document renderer did not answer in time";
        // pid_ is cleared for an already reaped child, so kill() neither signals nor waits on a
        // process id that may have been reused.
        if (died) pid_ = 0;
        kill();
        crashed_ = true;
        return std::nullopt;
    }
    return m;
}

}  // namespace documents
