// The service controls and their Linux signals, shared by the service programs: which signal
// stands for which control, and how to wait for them on the main thread.
#pragma once

#include <signal.h>

namespace hosting {

enum Control : int {
    ControlStop = 1,
    ControlPause = 2,
    ControlContinue = 3,
    ControlInterrogate = 4,
    ControlShutdown = 5,
    ControlRestart = 128,      // end the relay and start it again
    ControlStartAlways = 255,  // start the relay, ending the old one when there is one
};

// SIGTERM: stop and shutdown (systemctl stop, system shutdown); SIGINT: stop from the console;
// SIGTSTP: pause; SIGCONT: continue; SIGWINCH: interrogate; SIGHUP: 128; SIGUSR1: 255;
// SIGRTMIN sent with sigqueue: the control number in its value, any number. SIGUSR2 stays
// free: the Java virtual machine uses it to suspend its own threads.
constexpr int kControlSignals[] = {SIGTERM, SIGINT, SIGTSTP, SIGCONT, SIGWINCH, SIGHUP, SIGUSR1};

// Blocks the control signals in the calling thread (call before starting any thread, so that
// only the main thread's wait receives them).
void blockControlSignals();

// Waits for the next control signal; returns the control number, or 0 for an unmapped signal.
// `signalNumber` gets the signal (SIGINT is told apart from SIGTERM by it).
int waitForControl(int& signalNumber);

}  // namespace hosting
