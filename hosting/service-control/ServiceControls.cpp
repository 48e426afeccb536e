/*
 * Maps the control signals to control numbers for the main thread's loop. Both functions build the
 * same set: the listed signals plus SIGRTMIN, which is added at run time. The set must be blocked
 * before sigwaitinfo can take these signals from the queue.
 */
#include "hosting/service-control/ServiceControls.h"

#include <cerrno>

namespace hosting {

namespace {
sigset_t controlSet() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : kControlSignals) sigaddset(&set, s);
    sigaddset(&set, SIGRTMIN);
    return set;
}
}  // namespace

void blockControlSignals() {
    sigset_t set = controlSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int waitForControl(int& signalNumber) {
    sigset_t set = controlSet();
    siginfo_t info{};
    int sig;
    do {
        sig = sigwaitinfo(&set, &info);
    } while (sig < 0 && errno == EINTR);
    signalNumber = sig;
    // A SIGRTMIN sent by kill carries no value and yields 0; one sent by sigqueue returns its
    // integer as is, for example 5 for shutdown. A failed wait leaves sig at -1, and the default
    // branch returns 0.
    if (sig == SIGRTMIN) return info.si_code == SI_QUEUE ? info.si_value.sival_int : 0;
    switch (sig) {
        case SIGTERM:
        case SIGINT: return ControlStop;
        case SIGTSTP: return ControlPause;
        case SIGCONT: return ControlContinue;
        case SIGWINCH: return ControlInterrogate;
        case SIGHUP: return ControlRestart;
        case SIGUSR1: return ControlStartAlways;
        default: return 0;
    }
}

}  // namespace hosting
