// The service control manager's stand-in: systemd unit files written by our programs, and
// systemctl for start, stop and reload. Called from the main thread of a program run with a
// switch.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "hosting/service-control/ChildProcess.h"

namespace hosting {

struct UnitSpec {
    std::string name;               // "QvnServerService": the unit is NAME.service
    std::string description;
    std::filesystem::path program;  // ExecStart
    std::filesystem::path workingFolder;
    std::vector<std::string> environment;  // "KEY=VALUE" lines
};

// Where units go: $MARIVOLTE_SYSTEMD_UNIT_DIR, or /etc/systemd/system.
std::filesystem::path unitFolder();
std::filesystem::path unitFile(const std::string& name);

// The unit's text: a notify-type service, restarted whenever it ends, enabled for
// multi-user.target. Paths with spaces are quoted.
std::string unitText(const UnitSpec& spec);

// Writes the unit and enables it (the multi-user.target.wants link, as systemctl enable
// makes it). False with `error` (errno) when a file cannot be written.
bool installUnit(const UnitSpec& spec, int& error);
// Disables and deletes the unit; false when there was none.
bool removeUnit(const std::string& name);

// True when systemctl can reach a running systemd (or $MARIVOLTE_SYSTEMCTL names the program
// to use in its place).
bool systemdReachable();
// Runs systemctl with the arguments; not started when systemd is not reachable.
RunResult systemctl(const std::vector<std::string>& args);

// True when this process was started by systemd as a service.
bool startedBySystemd();

}  // namespace hosting
