/*
 * Writes systemd service units and their enable links, and runs systemctl through runProgram.
 * Environment variables can move the unit folder and replace the systemctl program. installUnit
 * and removeUnit ask systemd to reload only when it is reachable, and systemctl starts nothing
 * otherwise.
 */
#include "hosting/service-control/SystemdUnit.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>

namespace hosting {

namespace fs = std::filesystem;

fs::path unitFolder() {
    const char* dir = std::getenv("MARIVOLTE_SYSTEMD_UNIT_DIR");
    return dir && *dir ? fs::path(dir) : fs::path("/etc/systemd/system");
}

fs::path unitFile(const std::string& name) { return unitFolder() / (name + ".service"); }

namespace {

// systemd's quoting: double quotes around a value with spaces, backslash before " and \.
std::string quoted(const std::string& s) {
    // Only spaces, tabs, quotes and backslashes cause quoting, so the value a"b c is written as
    // "a\"b c".
    if (s.find_first_of(" \t\"\\") == std::string::npos) return s;
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

fs::path wantsLink(const std::string& name) {
    return unitFolder() / "multi-user.target.wants" / (name + ".service");
}

}  // namespace

std::string unitText(const UnitSpec& spec) {
    std::string t;
    t += "[Unit]\n";
    t += "Description=" + spec.description + "\n";
    t += "After=network.target\n\n";
    t += "[Service]\n";
    // Type=notify makes systemd wait for READY=1 from the program, and NotifyAccess=main accepts
    // it only from the main process.
    t += "Type=notify\n";
    t += "NotifyAccess=main\n";
    t += "ExecStart=" + quoted(spec.program.string()) + "\n";
    t += "WorkingDirectory=" + quoted(spec.workingFolder.string()) + "\n";
    for (const auto& e : spec.environment) t += "Environment=" + quoted(e) + "\n";
    t += "Restart=always\n";
    t += "RestartSec=2\n";
    // With mixed, a stop sends SIGTERM to the main process only, and whatever is left after
    // TimeoutStopSec gets SIGKILL.
    t += "KillMode=mixed\n";
    t += "TimeoutStopSec=10\n\n";
    t += "[Install]\n";
    t += "WantedBy=multi-user.target\n";
    return t;
}

bool installUnit(const UnitSpec& spec, int& error) {
    error = 0;
    std::error_code ec;
    // Creating the wants folder also creates the unit folder above it.
    fs::create_directories(wantsLink(spec.name).parent_path(), ec);
    if (ec) {
        error = ec.value();
        return false;
    }
    {
        std::ofstream out(unitFile(spec.name), std::ios::trunc);
        out << unitText(spec);
        out.close();
        if (!out) {
            // A failed stream need not set errno, so EIO is reported when errno is zero.
            error = errno ? errno : EIO;
            return false;
        }
    }
    // create_symlink fails when the link already exists, so the old link is removed first. The
    // error from that removal is overwritten by the next call.
    fs::remove(wantsLink(spec.name), ec);
    fs::create_symlink(unitFile(spec.name), wantsLink(spec.name), ec);
    if (ec) {
        error = ec.value();
        return false;
    }
    // The reload's result is not checked; the install counts as done once the files are written.
    if (systemdReachable()) systemctl({"daemon-reload"});
    return true;
}

bool removeUnit(const std::string& name) {
    std::error_code ec;
    fs::remove(wantsLink(name), ec);
    // The result reflects only the unit file; a missing link is not an error.
    bool removed = fs::remove(unitFile(name), ec);
    if (systemdReachable()) systemctl({"daemon-reload"});
    return removed;
}

bool systemdReachable() {
    const char* prog = std::getenv("MARIVOLTE_SYSTEMCTL");
    if (prog && *prog) return true;
    std::error_code ec;
    // /run/systemd/system exists only while systemd runs as the system's init.
    return fs::is_directory("/run/systemd/system", ec);
}

RunResult systemctl(const std::vector<std::string>& args) {
    if (!systemdReachable()) {
        RunResult r;
        // started stays false, so describe reports the errno as a start failure.
        r.error = EHOSTUNREACH;
        return r;
    }
    const char* prog = std::getenv("MARIVOLTE_SYSTEMCTL");
    std::vector<std::string> argv{prog && *prog ? prog : "systemctl"};
    argv.insert(argv.end(), args.begin(), args.end());
    // Output stays on the caller's standard output and error, and a run longer than 90 s is ended.
    return runProgram(argv, std::chrono::seconds(90), false);
}

bool startedBySystemd() {
    const char* id = std::getenv("INVOCATION_ID");
    // systemd sets INVOCATION_ID for each run of a unit.
    return id && *id;
}

}  // namespace hosting
