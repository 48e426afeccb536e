// QvvmsJavaService: hosts the meeting web site. It makes the install folder current, loads the
// JDK's virtual machine with the site's class path, calls the entry class's main (which starts
// the web server on its own threads and returns), reports running and waits for a stop.
// Every failure goes through the error reporter, which stops the service; the exit code is
// the error it recorded. -i / -u write and remove its systemd unit.
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "hosting/java-host/JavaHost.h"
#include "hosting/service-control/ChildProcess.h"
#include "hosting/service-control/ServiceControls.h"
#include "hosting/service-control/ServiceNotifier.h"
#include "hosting/service-control/SiteSettings.h"
#include "hosting/service-control/SystemdUnit.h"
#include "version/Version.h"

namespace {

constexpr const char* kServiceName = "QvvmsJavaService";

constexpr const char* kUsage =
    "Usage: QvvmsJavaService [-i | -u]\n"
    "Hosts the meeting web site in a Java virtual machine.\n"
    "  -i   install: write and enable the systemd unit QvvmsJavaService.service\n"
    "  -u   remove the unit\n"
    "  (none) run the service in the foreground: make the install folder ($QVVMS_HOME, default\n"
    "       /opt/qvvms) current, load libjvm.so ($JAVA_HOME, default /usr/lib/jvm/default-java),\n"
    "       call com/quorventis/wps/ServiceWrapper.main. Controls: SIGTERM stop; SIGINT and SIGHUP\n"
    "       (console interrupt and close) stop through the error reporter; SIGTSTP pause;\n"
    "       SIGCONT continue; SIGWINCH interrogate.\n"
    "Environment: QVVMS_HOME, JAVA_HOME, MARIVOLTE_TRACE (trace lines), MARIVOLTE_SYSTEMD_UNIT_DIR,\n"
    "MARIVOLTE_SYSTEMCTL.\n";

enum class State { StartPending, Running, Paused, StopPending, Stopped };

struct Service {
    State state = State::StartPending;
    int lastError = 0;
    bool stopRequested = false;

    void report(bool ready = false) {
        static const char* names[] = {"start pending", "running", "paused", "stop pending", "stopped"};
        std::string text = ready ? "READY=1\n" : "";
        if (state == State::StopPending || state == State::Stopped) text += "STOPPING=1\n";
        text += std::string("STATUS=") + names[static_cast<int>(state)];
        int error = 0;
        if (hosting::notifyServiceManager(text, error) == hosting::NotifyResult::Failed) {
            errno = error;
            reportError("SetServiceStatus");
        }
    }

    // The error reporter: records the error, writes it to the event log (standard error, the
    // journal under systemd) and stops the service.
    void reportError(const char* name, int error) {
        lastError = error;
        std::fprintf(stderr, "QvvmsJavaService error: %d\n    %s\n", error, name);
        std::fflush(stderr);
        stopRequested = true;
    }
    void reportError(const char* name) { reportError(name, errno); }
};

bool trace() {
    const char* t = std::getenv("MARIVOLTE_TRACE");
    return t && *t;
}

int exitCodeFor(int error) {
    if (error == 0) return 0;
    return error > 0 && error < 256 ? error : 1;
}

int runService() {
    if (!hosting::startedBySystemd())
        std::fprintf(stderr, "QvvmsJavaService: could not reach systemd (not started as its service); running in the foreground\n");
    Service service;
    service.report();
    hosting::JavaHost host;
    std::filesystem::path install = hosting::installFolder();
    if (chdir(install.c_str()) != 0) {
        service.reportError(("chdir " + install.string()).c_str());
    } else {
        std::vector<std::string> skipped;
        std::string classPath = hosting::classPathOption(".", skipped);
        if (trace()) {
            for (const auto& s : skipped) std::fprintf(stderr, "QvvmsJavaService: class path entry %s not found, skipped\n", s.c_str());
        }
        // -Xrs: the virtual machine leaves SIGTERM, SIGINT and SIGHUP to this program.
        if (!host.load(hosting::jvmLibrary()) || !host.create({classPath, "-Xrs"}) ||
            !host.callEntry(hosting::JavaHost::kEntryClass)) {
            service.reportError(host.failedStep().c_str(), host.error());
        }
    }
    if (!service.stopRequested) {
        service.state = State::Running;
        service.report(true);
    }
    while (!service.stopRequested) {
        int sig = 0;
        int control = hosting::waitForControl(sig);
        if (sig == SIGINT || sig == SIGHUP) {  // console interrupt, console closed
            service.reportError("stop", 0);
            break;
        }
        switch (control) {
            case hosting::ControlStop:
                service.state = State::StopPending;
                service.report();
                service.stopRequested = true;
                break;
            case hosting::ControlPause:
                if (service.state == State::Running) service.state = State::Paused;
                service.report();
                break;
            case hosting::ControlContinue:
                if (service.state == State::Paused) service.state = State::Running;
                service.report();
                break;
            default:
                service.report();
                break;
        }
    }
    service.state = State::Stopped;
    service.report();
    int code = exitCodeFor(service.lastError);
    std::fflush(nullptr);
    host.exit(code);  // runs the site's shutdown hooks; returns only without a virtual machine
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    if (marivolte::versionRequested(argc, argv, "QvvmsJavaService")) return 0;
    // Before the virtual machine starts its threads: they inherit the mask, so the controls
    // reach only this thread's wait.
    hosting::blockControlSignals();
    std::string_view sw = argc > 1 ? argv[1] : "";
    if (sw == "--help" || sw == "-h") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc > 2) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    if (sw.empty()) return runService();
    if (strcasecmp(argv[1], "-i") == 0) {
        std::filesystem::path program = hosting::programPath();
        std::filesystem::path install = hosting::installFolder();
        std::vector<std::string> env{"QVVMS_HOME=" + install.string()};
        if (const char* jh = std::getenv("JAVA_HOME"); jh && *jh) env.push_back(std::string("JAVA_HOME=") + jh);
        hosting::UnitSpec spec{kServiceName, "Marivolte meeting web site host (QvvmsJavaService)", program, install, env};
        int error = 0;
        if (!hosting::installUnit(spec, error)) {
            std::fprintf(stderr, "Failed to create service %s, error code = %d\n", kServiceName, error);
            return 1;
        }
        std::fprintf(stderr, "Service %s installed\n", kServiceName);
        if (!hosting::systemdReachable())
            std::fprintf(stderr, "QvvmsJavaService: could not reach systemd; the unit %s is written and enabled for its next start\n",
                         hosting::unitFile(kServiceName).c_str());
        return 0;
    }
    if (strcasecmp(argv[1], "-u") == 0) {
        if (!std::filesystem::exists(hosting::unitFile(kServiceName))) {
            std::fprintf(stderr, "OpenService failed, error code = %d\n", ENOENT);
            return 1;
        }
        if (hosting::systemdReachable()) hosting::systemctl({"stop", kServiceName});
        hosting::removeUnit(kServiceName);
        std::fprintf(stderr, "Service %s removed\n", kServiceName);
        return 0;
    }
    std::fputs(kUsage, stderr);
    return 2;
}
