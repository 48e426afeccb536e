// adminpage: opens the local administration page of the meeting web site with the desktop's
// opener (xdg-open), on the port of the site's settings.
#include <sys/wait.h>

#include <cstdio>
#include <string_view>

#include "hosting/service-control/ChildProcess.h"
#include "hosting/service-control/SiteSettings.h"
#include "version/Version.h"

namespace {

constexpr const char* kUsage =
    "Usage: adminpage [--verbose]\n"
    "Opens http://127.0.0.1/ (with the port of the site's settings when it is not 80) with\n"
    "xdg-open. --verbose prints the address and what the opener did.\n"
    "Environment: QVVMS_HOME (install folder, default /opt/qvvms); xdg-open's own (BROWSER).\n";

}  // namespace

int main(int argc, char** argv) {
    if (marivolte::versionRequested(argc, argv, "adminpage")) return 0;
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
    hosting::SiteSettings site = hosting::SiteSettings::load(hosting::installFolder());
    std::string port = site.get("http.port", "80");
    std::string url = port == "80" ? "http://127.0.0.1/" : "http://127.0.0.1:" + port + "/";
    int error = 0;
    pid_t pid = hosting::spawnProgram({"xdg-open", url}, {}, error, !verbose);
    if (pid < 0) {
        if (verbose) std::printf("adminpage: %s: xdg-open could not start\n", url.c_str());
        return 0;
    }
    // The opener normally hands the address over and ends; a browser it runs itself is left
    // running when this tool ends.
    int status = 0;
    bool ended = hosting::waitChild(pid, std::chrono::seconds(10), status);
    if (verbose) {
        hosting::RunResult r;
        r.started = true;
        r.exited = ended;
        r.exitCode = ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::printf("adminpage: %s: xdg-open %s\n", url.c_str(), ended ? hosting::describe(r).c_str() : "still running");
    }
    return 0;
}
