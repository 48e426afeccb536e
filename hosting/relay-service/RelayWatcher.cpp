/*
 * Keeps one relay child process alive and turns service controls into status reports. start
 * reports start pending, then running with READY=1, spawns the relay and only then launches the
 * watch thread, which polls once a second and respawns the relay when it has ended. The child pid,
 * the started flag and the watching flag are shared with that thread under lock_. Stop clears the
 * watching flag before ending the relay, so the thread cannot start another one.
 */
#include "hosting/relay-service/RelayWatcher.h"

#include <sys/wait.h>

#include "hosting/service-control/ChildProcess.h"
#include "hosting/service-control/ServiceNotifier.h"

namespace hosting {

using namespace std::chrono_literals;

RelayWatcher::RelayWatcher(std::filesystem::path folder, ServiceLog& log)
    : folder_(std::move(folder)), log_(log) {
    commandLine_ = (folder_ / kRelayName).string();
}

RelayWatcher::~RelayWatcher() {
    {
        std::lock_guard guard(lock_);
        watching_ = false;
        endRelayLocked();
    }
    wake_.notify_all();
    if (watcher_.joinable()) watcher_.join();
}

void RelayWatcher::start() {
    report();
    state_ = State::Running;
    report(true);
    {
        std::lock_guard guard(lock_);
        startRelayLocked();
    }
    watcher_ = std::thread([this] { watch(); });
}

bool RelayWatcher::startRelayLocked() {
    int error = 0;
    // Its own process group: Ctrl+Z (pause) on the service's console must not stop the relay.
    pid_t pid = spawnProgram({commandLine_}, folder_, error, false, true);
    if (pid < 0) {
        log_.printf("Failed to start program '%s', error code = %d\n", commandLine_.c_str(), error);
        return false;
    }
    child_ = pid;
    started_ = true;
    // Give the relay its start-up second before anyone checks on it again.
    std::this_thread::sleep_for(1000ms);
    return true;
}

void RelayWatcher::endRelayLocked() {
    if (child_ < 0) return;
    endChild(child_, 1000ms);
    child_ = -1;
}

void RelayWatcher::watch() {
    std::unique_lock guard(lock_);
    while (watching_) {
        if (started_) {
            bool ended = child_ < 0;
            if (!ended) {
                int status = 0;
                pid_t r = waitpid(child_, &status, WNOHANG);
                ended = r == child_ || (r < 0 && errno == ECHILD);
                if (ended) child_ = -1;
            }
            // A failed restart leaves child_ at -1, so the next pass tries again; the logged
            // number is always 0. Until a first start succeeds started_ stays false and nothing is
            // retried until control 128 or 255 arrives.
            if (ended && startRelayLocked()) log_.printf("Restarted process %d\n", 0);
        }
        wake_.wait_for(guard, 1000ms, [this] { return !watching_; });
    }
}

void RelayWatcher::report(bool ready) {
    static const char* names[] = {"", "stopped", "start pending", "stop pending", "running", "", "", "paused"};
    std::string text;
    if (ready) text += "READY=1\n";
    if (state_ == State::Stopped) text += "STOPPING=1\n";
    // The state's value indexes names directly, e.g. Paused (7) gives STATUS=paused and Stopped
    // (1) gives STATUS=stopped.
    text += std::string("STATUS=") + names[static_cast<int>(state_)];
    int error = 0;
    if (notifyServiceManager(text, error) == NotifyResult::Failed)
        log_.printf("SetServiceStatus failed, error code = %d\n", error);
}

bool RelayWatcher::control(int code) {
    switch (code) {
        case 1:  // stop
        case 5: {  // shutdown
            {
                std::lock_guard guard(lock_);
                watching_ = false;
                state_ = State::Stopped;
            }
            wake_.notify_all();
            report();
            std::lock_guard guard(lock_);
            endRelayLocked();
            return false;
        }
        case 2: state_ = State::Paused; break;
        case 3: state_ = State::Running; break;
        case 4: break;
        // Both codes end the current relay, if there is one, and spawn a new one, so either of
        // them also starts a relay when none runs.
        case 128:
        case 255: {
            std::lock_guard guard(lock_);
            endRelayLocked();
            startRelayLocked();
            break;
        }
        default:
            if (code < 129 || code > 254) log_.printf("Unrecognized opcode %d\n", code);
            break;
    }
    report();
    return true;
}

}  // namespace hosting
