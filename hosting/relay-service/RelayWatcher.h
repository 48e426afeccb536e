// RelayWatcher: starts the relay program from the service's folder, checks once a second
// that it still runs and starts it again when it has ended, and carries out the service
// controls. The control methods are called from the main thread; the watcher runs on its own
// thread; the child record is shared under one lock.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "hosting/service-control/ServiceLog.h"

namespace hosting {

class RelayWatcher {
public:
    enum class State { StartPending = 2, Running = 4, Paused = 7, Stopped = 1 };

    // `folder`: the service program's folder, the relay's working folder; the relay is
    // FOLDER/QvnServerWin.
    RelayWatcher(std::filesystem::path folder, ServiceLog& log);
    ~RelayWatcher();
    RelayWatcher(const RelayWatcher&) = delete;
    RelayWatcher& operator=(const RelayWatcher&) = delete;

    // Service main: reports start pending then running, and starts the relay once.
    void start();
    // Carries out one control; false once the service has stopped.
    bool control(int code);
    State state() const { return state_; }

    static constexpr const char* kRelayName = "QvnServerWin";

private:
    bool startRelayLocked();
    void endRelayLocked();
    void report(bool ready = false);
    void watch();

    std::filesystem::path folder_;
    std::string commandLine_;
    ServiceLog& log_;

    std::mutex lock_;              // guards the child record and the watching flag
    std::condition_variable wake_;
    pid_t child_ = -1;             // the running relay, -1 when none runs
    bool started_ = false;         // a relay was started at least once
    bool watching_ = true;
    State state_ = State::StartPending;
    std::thread watcher_;
};

}  // namespace hosting
