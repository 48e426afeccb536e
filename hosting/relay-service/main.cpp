// QvnServerService: keeps the relay running. With a switch it installs (-i), removes (-u),
// starts (-s) or stops (-k) its systemd unit; without one it is the service: it starts
// QvnServerWin from its own folder, restarts it whenever it ends, and takes the service
// controls as signals (see doc/hosting.md).
#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "hosting/relay-service/RelayWatcher.h"
#include "hosting/service-control/ChildProcess.h"
#include "hosting/service-control/ServiceControls.h"
#include "hosting/service-control/ServiceLog.h"
#include "hosting/service-control/SystemdUnit.h"
#include "version/Version.h"

namespace {

constexpr const char* kServiceName = "QvnServerService";

constexpr const char* kUsage =
    "Usage: QvnServerService [-i | -u | -s | -k]\n"
    "Keeps the Marivolte relay QvnServerWin (in this program's folder) running.\n"
    "  -i   install: write and enable the systemd unit QvnServerService.service\n"
    "  -u   remove the unit and delete the log file\n"
    "  -s   start the service through systemd\n"
    "  -k   stop the service through systemd\n"
    "  (none) run as the service in the foreground: start the relay, restart it within about\n"
    "       two seconds whenever it ends. Controls: SIGTERM/SIGINT stop, SIGTSTP pause,\n"
    "       SIGCONT continue, SIGHUP restart the relay (128), SIGUSR1 start it even when none\n"
    "       runs (255), SIGRTMIN with a value (sigqueue) any control number.\n"
    "Switches ignore case. The log is QvnServerService.log next to the program.\n"
    "Environment: MARIVOLTE_SYSTEMD_UNIT_DIR (unit folder, default /etc/systemd/system),\n"
    "MARIVOLTE_SYSTEMCTL (program used in place of systemctl).\n";

const char* kNoSystemd = "QvnServerService: could not reach systemd";

// The unit runs the program from its own folder with no extra environment; success does not need
// systemd, and an unreachable systemd only earns a note on stderr.
int install(hosting::ServiceLog& log, const std::filesystem::path& program) {
    hosting::UnitSpec spec{kServiceName, "Marivolte relay service (QvnServerService)", program,
                           program.parent_path(), {}};
    int error = 0;
    if (!hosting::installUnit(spec, error)) {
        log.printf("Failed to create service %s, error code = %d\n", kServiceName, error);
        return 1;
    }
    log.printf("Service %s installed\n", kServiceName);
    if (!hosting::systemdReachable())
        std::fprintf(stderr, "%s; the unit %s is written and enabled for its next start\n", kNoSystemd,
                     hosting::unitFile(kServiceName).c_str());
    return 0;
}

// Exits 1 with error code ENOENT (2) when no unit file exists, but the log file is deleted in
// every case and a failure to delete it is ignored.
int remove(hosting::ServiceLog& log) {
    int status = 0;
    if (!std::filesystem::exists(hosting::unitFile(kServiceName))) {
        log.printf("OpenService failed, error code = %d\n", ENOENT);
        status = 1;
    } else {
        // A running service is stopped before its unit is removed.
        if (hosting::systemdReachable()) hosting::systemctl({"stop", kServiceName});
        if (hosting::removeUnit(kServiceName)) {
            log.printf("Service %s removed\n", kServiceName);
        } else {
            log.printf("Failed to delete service %s\n", kServiceName);
            status = 1;
        }
    }
    std::error_code ec;
    std::filesystem::remove(log.file(), ec);
    return status;
}

// Checks in order: systemd reachable (else EHOSTUNREACH), unit file present (else ENOENT), then
// systemctl's result.
int startOrStop(hosting::ServiceLog& log, bool start) {
    if (!hosting::systemdReachable()) {
        log.printf("OpenSCManager failed, error code = %d\n", EHOSTUNREACH);
        std::fprintf(stderr, "%s\n", kNoSystemd);
        return 1;
    }
    if (!std::filesystem::exists(hosting::unitFile(kServiceName))) {
        log.printf("OpenService failed, error code = %d\n", ENOENT);
        return 1;
    }
    hosting::RunResult r = hosting::systemctl({start ? "start" : "stop", kServiceName});
    if (r.exited && r.exitCode == 0) return 0;
    // The logged code is systemctl's exit status, e.g. 5 for a stop that exits 5; it is 1 when
    // that status is negative, or the launch error when systemctl never started; the program
    // itself returns 1 in every failing case.
    int code = r.started ? (r.exitCode >= 0 ? r.exitCode : 1) : r.error;
    log.printf(start ? "StartService failed, error code = %d\n" : "ControlService failed, error code = %d\n", code);
    return 1;
}

// Runs outside systemd too, with only a warning; each control goes to the watcher until it reports
// a stop, and the watcher's destructor then ends any relay and joins its thread before 0 is
// returned.
int runService(hosting::ServiceLog& log, const std::filesystem::path& program) {
    if (!hosting::startedBySystemd())
        std::fprintf(stderr, "%s (not started as its service); running in the foreground\n", kNoSystemd);
    hosting::RelayWatcher watcher(program.parent_path(), log);
    watcher.start();
    for (;;) {
        int sig = 0;
        int code = hosting::waitForControl(sig);
        if (sig == SIGRTMIN && code == 0) continue;  // a plain SIGRTMIN carries no control
        if (!watcher.control(code)) break;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (marivolte::versionRequested(argc, argv, "QvnServerService")) return 0;
    // Before any thread exists, so that the controls reach only the main thread's wait.
    hosting::blockControlSignals();
    std::string_view sw = argc > 1 ? argv[1] : "";
    if (sw == "--help" || sw == "-h" || sw == "-?") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    // Resolved before the switches are checked, because the log file's name is derived from it, as
    // are the unit's program and working folder.
    std::filesystem::path program = hosting::programPath();
    if (program.empty()) {
        std::fprintf(stderr, "QvnServerService: cannot find its own program file\n");
        return 1;
    }
    hosting::ServiceLog log(hosting::ServiceLog::pathFor(program.string()));
    // More than one argument, or a switch that is not exactly two characters long such as --bad,
    // is a usage error with exit 2; an unknown two-character switch like -x reaches the last line
    // and also exits 2.
    if (argc > 2 || (!sw.empty() && sw.size() != 2)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    if (sw.empty()) return runService(log, program);
    // strcasecmp lets -I, -U, -S and -K work the same as their lower-case forms.
    if (strcasecmp(argv[1], "-i") == 0) return install(log, program);
    if (strcasecmp(argv[1], "-u") == 0) return remove(log);
    if (strcasecmp(argv[1], "-s") == 0) return startOrStop(log, true);
    if (strcasecmp(argv[1], "-k") == 0) return startOrStop(log, false);
    std::fputs(kUsage, stderr);
    return 2;
}
