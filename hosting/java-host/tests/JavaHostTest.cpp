// End-to-end tests of QvvmsJavaService: it hosts the real meeting web site in the JDK's
// virtual machine and stops on the service and console controls; each failure of the start
// goes through the error reporter and becomes the exit code.
#include <gtest/gtest.h>

#include "hosting/java-host/JavaHost.h"
#include "hosting/testsupport/NotifySocket.h"
#include "hosting/testsupport/ServiceTestSupport.h"

namespace hostingtest {
namespace {

// The virtual machine handles its own SIGSEGV (null checks, stack banging) and keeps memory
// for the life of the process; the sanitizer must leave both to it.
const std::string kAsan = "ASAN_OPTIONS=detect_leaks=0:handle_segv=0:allow_user_segv_handler=1";

// Sends one GET to the loopback port and returns the raw reply, status line and headers included,
// or an empty string when the connection is refused; Connection: close lets the server end the
// stream, so the read loop stops at end of file instead of blocking.
std::string httpGet(uint16_t port, const std::string& path) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string reply;
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        std::string req = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        // A short write is not retried; the reply then stays empty and the caller's status check
        // fails.
        if (write(fd, req.data(), req.size()) == static_cast<ssize_t>(req.size())) {
            char buf[4096];
            ssize_t n;
            while ((n = read(fd, buf, sizeof buf)) > 0) reply.append(buf, static_cast<size_t>(n));
        }
    }
    close(fd);
    return reply;
}

class JavaHostTest : public ::testing::Test {
protected:
    // Each test gets a fresh home whose lib folder holds the JDBC driver link, plus a
    // site.properties that binds the site to loopback on a port that was free at set-up time.
    void SetUp() override {
        ASSERT_FALSE(home_.path.empty());
        fs::create_directories(home_.path / "lib");
        fs::create_symlink(JDBC_JAR, home_.path / "lib" / "mariadb-java-client.jar");
        port_ = freePort();
        writeFile(home_.path / "site.properties",
                  "http.address=127.0.0.1\nhttp.port=" + std::to_string(port_) +
                      "\nadmin.password=pbkdf2-sha256$1$AAAA$AAAA\n");
    }
    // The site jar goes in as lib/qvmcp.jar; create_symlink throws if that link already exists, so
    // a test that installs more than once removes it first.
    void installSite() { fs::create_symlink(SITE_JAR, home_.path / "lib" / "qvmcp.jar"); }
    // Adds the home folder and the sanitizer options to the caller's variables; the working folder
    // is /, so the host must find its home through QVVMS_HOME alone, and its output collects in
    // host.out.
    std::unique_ptr<Program> start(std::vector<std::string> env = {}) {
        env.push_back("QVVMS_HOME=" + home_.path.string());
        env.push_back(kAsan);
        return std::make_unique<Program>(std::vector<std::string>{HOST_PROGRAM}, fs::path("/"), env,
                                         home_.path / "host.out");
    }
    TempFolder home_{"java-host"};
    uint16_t port_ = 0;
};

TEST_F(JavaHostTest, HostsTheSiteAndStops) {
    struct Case {
        const char* what;
        int signal;
        const char* logged;  // what the error reporter writes, or "" for none
    };
    const Case cases[] = {
        {"service stop", SIGTERM, ""},
        {"console interrupt", SIGINT, "QvvmsJavaService error: 0\n    stop\n"},
        {"console closed", SIGHUP, "QvvmsJavaService error: 0\n    stop\n"},
    };
    installSite();
    for (const auto& c : cases) {
        // Each case starts from an empty output file, so a report left by the previous case cannot
        // satisfy this case's checks.
        fs::remove(home_.path / "host.out");
        auto host = start();
        // Returns as soon as the site answers or the host has exited, so a host that fails to
        // start ends the wait early and the checks below show its output.
        ASSERT_TRUE(waitFor([&] { return portAnswers(port_) || !host->running(); }, 60s)) << c.what;
        std::string page = httpGet(port_, "/");
        // rfind with position 0 tests that the reply starts with the status line.
        EXPECT_EQ(page.rfind("HTTP/1.1 200", 0), 0u) << c.what << "\n" << page << host->output();
        EXPECT_NE(page.find("<h1>Administration</h1>"), std::string::npos) << c.what;
        kill(host->pid(), c.signal);
        EXPECT_EQ(host->wait(), 0) << c.what << "\n" << host->output();
        EXPECT_FALSE(portAnswers(port_)) << c.what;
        std::string out = host->output();
        // An empty logged text means the error reporter must stay silent for this signal.
        if (*c.logged) {
            EXPECT_NE(out.find(c.logged), std::string::npos) << c.what << "\n" << out;
        } else {
            EXPECT_EQ(out.find("QvvmsJavaService error"), std::string::npos) << c.what << "\n" << out;
        }
    }
}

TEST_F(JavaHostTest, PauseContinueAndStopAreReported) {
    installSite();
    NotifySocket notify(home_.path / "notify");
    auto host = start({"NOTIFY_SOCKET=" + (home_.path / "notify").string()});
    ASSERT_TRUE(notify.waitFor("READY=1\nSTATUS=running")) << host->output();
    EXPECT_TRUE(portAnswers(port_)) << "running is reported once the entry method has returned";
    kill(host->pid(), SIGTSTP);
    EXPECT_TRUE(notify.waitFor("STATUS=paused"));
    EXPECT_EQ(httpGet(port_, "/").rfind("HTTP/1.1 200", 0), 0u) << "paused, the site keeps serving";
    notify.forget();
    kill(host->pid(), SIGWINCH);  // interrogate: the current state
    EXPECT_TRUE(notify.waitFor("STATUS=paused"));
    kill(host->pid(), SIGCONT);
    EXPECT_TRUE(notify.waitFor("STATUS=running"));
    kill(host->pid(), SIGTERM);
    // Stop is reported twice: first as pending, then as stopped.
    EXPECT_TRUE(notify.waitFor("STOPPING=1\nSTATUS=stop pending"));
    EXPECT_TRUE(notify.waitFor("STOPPING=1\nSTATUS=stopped"));
    EXPECT_EQ(host->wait(), 0) << host->output();
}

TEST_F(JavaHostTest, FailuresGoThroughTheErrorReporter) {
    struct Case {
        const char* what;
        bool site;
        bool config;
        std::vector<std::string> env;
        int code;
        std::string step;
    };
    const Case cases[] = {
        {"entry class missing", false, true, {"MARIVOLTE_TRACE=1"}, 2,
         "QvvmsJavaService error: 2\n    FindClass com/quorventis/wps/ServiceWrapper\n"},
        {"no virtual machine", true, true, {"JAVA_HOME=/nonexistent-jdk"}, 2,
         "QvvmsJavaService error: 2\n    load /nonexistent-jdk/lib/server/libjvm.so\n"},
        {"entry method throws", true, false, {}, 1,
         "QvvmsJavaService error: 1\n    com/quorventis/wps/ServiceWrapper.main\n"},
    };
    for (const auto& c : cases) {
        fs::remove(home_.path / "host.out");
        // fs::remove does not throw for a missing file, so every case can clear the site link
        // before deciding whether to install it again.
        fs::remove(home_.path / "lib" / "qvmcp.jar");
        if (c.site) installSite();
        // site.properties is never written back, so the case without it has to stay last.
        if (!c.config) fs::remove(home_.path / "site.properties");
        auto host = start(c.env);
        EXPECT_EQ(host->wait(60s), c.code) << c.what << "\n" << host->output();
        EXPECT_NE(host->output().find(c.step), std::string::npos) << c.what << "\n" << host->output();
    }
}

TEST_F(JavaHostTest, MissingClassPathEntriesAreTracedAndTheSiteJarComesFirst) {
    installSite();
    std::vector<std::string> skipped;
    // Computed in-process: with only the site jar and the driver present, the option holds those
    // two, with paths relative to home and the site jar first, and every other listed entry is
    // skipped.
    std::string option = hosting::classPathOption(home_.path, skipped);
    EXPECT_EQ(option, "-Djava.class.path=lib/qvmcp.jar:lib/mariadb-java-client.jar");
    EXPECT_EQ(skipped.size(), hosting::classPathEntries().size() - 2);
    EXPECT_EQ(skipped.front(), "lib/activation.jar");

    fs::remove(home_.path / "lib" / "qvmcp.jar");
    auto host = start({"MARIVOLTE_TRACE=1"});
    // The exit code is not checked; only the trace of the skipped site jar matters.
    host->wait(60s);
    EXPECT_NE(host->output().find("QvvmsJavaService: class path entry lib/qvmcp.jar not found, skipped\n"),
              std::string::npos) << host->output();
}

TEST_F(JavaHostTest, InstallAndRemoveTheUnit) {
    fs::path units = home_.path / "units";
    std::vector<std::string> env{"MARIVOLTE_SYSTEMD_UNIT_DIR=" + units.string(), "QVVMS_HOME=" + home_.path.string()};
    fs::path out = home_.path / "switch.out";
    // Upper-case -I is accepted; the unit records the program, QVVMS_HOME and the home as its
    // working folder.
    ASSERT_EQ(runToEnd({HOST_PROGRAM, "-I"}, env, out), 0) << readFile(out);
    std::string unit = readFile(units / "QvvmsJavaService.service");
    EXPECT_NE(unit.find("\nExecStart=" + std::string(HOST_PROGRAM) + "\n"), std::string::npos) << unit;
    EXPECT_NE(unit.find("\nEnvironment=QVVMS_HOME=" + home_.path.string() + "\n"), std::string::npos) << unit;
    EXPECT_NE(unit.find("\nWorkingDirectory=" + home_.path.string() + "\n"), std::string::npos) << unit;
    ASSERT_EQ(runToEnd({HOST_PROGRAM, "-u"}, env, out), 0) << readFile(out);
    EXPECT_FALSE(fs::exists(units / "QvvmsJavaService.service"));
    // A second removal finds no unit and exits 1; an unknown switch exits 2.
    EXPECT_EQ(runToEnd({HOST_PROGRAM, "-u"}, env, out), 1);
    EXPECT_EQ(runToEnd({HOST_PROGRAM, "--bad"}, env, out), 2);
}

}  // namespace
}  // namespace hostingtest
