// End-to-end tests of haltall against a private MariaDB server, and of adminpage with the
// desktop opener; systemd cannot run here, so a stand-in for systemctl records its calls.
#include <gtest/gtest.h>

#include "hosting/testsupport/ServiceTestSupport.h"

namespace hostingtest {
namespace {

// Each test gets its own temporary folder; SetUp writes a shell script at fake_ that appends its
// arguments as one line to calls_, so a test can compare the systemctl calls a tool made.
class ToolsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // An empty path means there is no folder to write in; the test stops here rather than
        // placing the script relative to the working folder.
        ASSERT_FALSE(dir_.path.empty());
        // "$*" joins all arguments with spaces, so a call with stop and QvvmsJavaService is
        // recorded as the line "stop QvvmsJavaService"; >> appends, so calls from several runs
        // accumulate in one file.
        writeFile(fake_, "#!/bin/sh\necho \"$*\" >> '" + calls_.string() + "'\n");
        // owner_all includes execute permission, which the script needs to be run as a program.
        fs::permissions(fake_, fs::perms::owner_all);
    }
    // QVVMS_HOME makes the test folder the install folder, so the tools read site.properties from
    // it, and MARIVOLTE_SYSTEMCTL makes them run the recording script.
    std::vector<std::string> env() const {
        return {"QVVMS_HOME=" + dir_.path.string(), "MARIVOLTE_SYSTEMCTL=" + fake_.string()};
    }
    // dir_ is declared before fake_ and calls_, so it is built first and their initializers can
    // use its path.
    TempFolder dir_{"tools"};
    fs::path fake_ = dir_.path / "systemctl";
    fs::path calls_ = dir_.path / "calls";
};

// A private MariaDB server in the test's folder, on a free port; ended on destruction.
class PrivateDatabase {
public:
    // When mariadb-install-db fails, the constructor returns early and server_ stays null, so up()
    // reports false.
    explicit PrivateDatabase(const fs::path& dir) : dir_(dir), port_(freePort()) {
        fs::create_directories(dir);
        fs::path out = dir / "install-db.out";
        // Normal root authentication lets root log in over TCP with no password, as haltall does
        // with -u root.
        if (runToEnd({"mariadb-install-db", "--no-defaults", "--user=root", "--datadir=" + (dir / "data").string(),
                      "--auth-root-authentication-method=normal"},
                     {}, out) != 0)
            return;
        server_ = std::make_unique<Program>(
            std::vector<std::string>{"mariadbd", "--no-defaults", "--user=root", "--datadir=" + (dir / "data").string(),
                                     "--port=" + std::to_string(port_), "--bind-address=127.0.0.1",
                                     "--socket=" + (dir / "sock").string(), "--skip-log-bin"},
            fs::path(), std::vector<std::string>{}, dir / "server.out");
    }
    // Waits up to 60s for the port to answer or the server to end, then checks the port once more,
    // so a server that exited gives false without waiting out the minute.
    bool up() { return server_ && waitFor([&] { return portAnswers(port_) || !server_->running(); }, 60s) && portAnswers(port_); }
    Program* server() { return server_.get(); }
    uint16_t port() const { return port_; }

private:
    fs::path dir_;
    uint16_t port_;
    std::unique_ptr<Program> server_;
};

TEST_F(ToolsTest, HaltallStopsTheDatabaseThenTheServices) {
    PrivateDatabase db(dir_.path / "db");
    ASSERT_TRUE(db.up()) << readFile(dir_.path / "db" / "server.out");
    // db.port is how haltall finds the private server.
    writeFile(dir_.path / "site.properties", "db.host=127.0.0.1\ndb.port=" + std::to_string(db.port()) + "\n");
    fs::path out = dir_.path / "haltall.out";
    ASSERT_EQ(runToEnd({HALTALL_PROGRAM, "--verbose"}, env(), out), 0) << readFile(out);
    // The server ending with status 0 shows that the shutdown command reached it.
    EXPECT_EQ(db.server()->wait(60s), 0) << "the database shut down\n" << readFile(out);
    // "(mariadb-admin)" shows that the system's client was used, as the test folder has no
    // mysql/bin.
    EXPECT_NE(readFile(out).find("haltall: database on port " + std::to_string(db.port()) + " (mariadb-admin): exit status 0"),
              std::string::npos) << readFile(out);
    EXPECT_EQ(readFile(calls_), "stop QvvmsJavaService\nstop QvnServerService\n");

    // Database already down: the service steps still run, and nothing is reported.
    fs::remove(out);
    ASSERT_EQ(runToEnd({HALTALL_PROGRAM}, env(), out), 0);
    EXPECT_EQ(readFile(out), "");
    EXPECT_EQ(readFile(calls_), "stop QvvmsJavaService\nstop QvnServerService\nstop QvvmsJavaService\nstop QvnServerService\n");
}

TEST_F(ToolsTest, HaltallWithoutSystemdSkipsTheServiceSteps) {
    // The service steps are skipped only when systemd cannot be reached.
    if (fs::exists("/run/systemd/system")) GTEST_SKIP() << "systemd runs here";
    // Nothing listens on a fresh free port, so the database step fails, and MARIVOLTE_SYSTEMCTL is
    // left out of this environment.
    writeFile(dir_.path / "site.properties", "db.port=" + std::to_string(freePort()) + "\n");
    fs::path out = dir_.path / "haltall.out";
    ASSERT_EQ(runToEnd({HALTALL_PROGRAM, "--verbose"}, {"QVVMS_HOME=" + dir_.path.string()}, out), 0);
    std::string text = readFile(out);
    EXPECT_NE(text.find("haltall: QvvmsJavaService: could not reach systemd, skipped\n"), std::string::npos) << text;
    EXPECT_NE(text.find("haltall: QvnServerService: could not reach systemd, skipped\n"), std::string::npos) << text;
    // An unknown option prints the usage to stderr and gives status 2.
    EXPECT_EQ(runToEnd({HALTALL_PROGRAM, "--bogus"}, {}, out), 2);
}

TEST_F(ToolsTest, AdminpageOpensTheSitesAddress) {
    struct Case {
        std::string settings;
        std::string url;
    };
    // Empty settings fall back to port 80, which is left out of the address just as an explicit 80
    // is.
    const Case cases[] = {
        {"", "http://127.0.0.1/"},
        {"http.port=80\n", "http://127.0.0.1/"},
        {"http.port=8088\n", "http://127.0.0.1:8088/"},
    };
    fs::path opened = dir_.path / "opened";
    fs::path browser = dir_.path / "browser";
    // xdg-open outside a desktop session hands the address to $BROWSER.
    writeFile(browser, "#!/bin/sh\necho \"$1\" >> '" + opened.string() + "'\n");
    fs::permissions(browser, fs::perms::owner_all);
    for (const auto& c : cases) {
        // Cleared before each case so that readFile sees only this case's line.
        fs::remove(opened);
        writeFile(dir_.path / "site.properties", c.settings);
        fs::path out = dir_.path / "adminpage.out";
        EXPECT_EQ(runToEnd({ADMINPAGE_PROGRAM}, {"QVVMS_HOME=" + dir_.path.string(), "BROWSER=" + browser.string(),
                                                  "XDG_CURRENT_DESKTOP=", "DISPLAY="},
                           out),
                  0);
        // adminpage waits at most 10 seconds for the opener, and the browser script may write
        // after it returns, so the test waits for the file.
        EXPECT_TRUE(waitFor([&] { return fs::exists(opened); })) << readFile(out);
        EXPECT_EQ(readFile(opened), c.url + "\n");
    }
}

}  // namespace
}  // namespace hostingtest
