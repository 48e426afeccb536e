// haltall: shuts the server side down: the conference database (its administration client's
// shutdown as root), then the Java host's and the relay service's systemd units. A step that
// cannot run is skipped silently; --verbose tells what each step did.
#include <cstdio>
#include <string_view>

#include "hosting/service-control/ChildProcess.h"
#include "hosting/service-control/SiteSettings.h"
#include "hosting/service-control/SystemdUnit.h"
#include "version/Version.h"

namespace {

constexpr const char* kUsage =
    "Usage: haltall [--verbose]\n"
    "Stops the conference database (mariadb-admin -u root shutdown, on the port of the site's\n"
    "settings, default 7781), then the units QvvmsJavaService and QvnServerService. Steps that\n"
    "cannot run are skipped; --verbose prints what each step did.\n"
    "Environment: QVVMS_HOME (install folder, default /opt/qvvms), MARIVOLTE_SYSTEMCTL.\n";

}  // namespace

int main(int argc, char** argv) {
    if (marivolte::versionRequested(argc, argv, "haltall")) return 0;
    bool verbose = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (a == "--verbose" || a == "-v") {
            verbose = true;
        } else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    using namespace std::chrono_literals;
    std::filesystem::path install = hosting::installFolder();
    hosting::SiteSettings site = hosting::SiteSettings::load(install);

    // The install's own client when it has one, the system's otherwise. TCP, as the database
    // is known by its port.
    std::filesystem::path bin = install / "mysql" / "bin";
    std::error_code ec;
    bool own = std::filesystem::exists(bin / "mariadb-admin", ec);
    std::string admin = own ? (bin / "mariadb-admin").string() : "mariadb-admin";
    std::string port = site.get("db.port", "7781");
    std::vector<std::string> dbStep{admin, "--protocol=tcp", "-h", site.get("db.host", "127.0.0.1"), "-u", "root",
                                    "-P", port, "--connect-timeout=5", "shutdown"};
    hosting::RunResult r = hosting::runProgram(dbStep, 60s, !verbose, own ? bin : std::filesystem::path());
    if (verbose) std::printf("haltall: database on port %s (%s): %s\n", port.c_str(), admin.c_str(), hosting::describe(r).c_str());

    for (const char* unit : {"QvvmsJavaService", "QvnServerService"}) {
        if (!hosting::systemdReachable()) {
            if (verbose) std::printf("haltall: %s: could not reach systemd, skipped\n", unit);
            continue;
        }
        r = hosting::systemctl({"stop", unit});
        if (verbose) std::printf("haltall: stop %s: %s\n", unit, hosting::describe(r).c_str());
    }
    return 0;
}
