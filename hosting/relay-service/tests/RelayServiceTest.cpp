// End-to-end tests of QvnServerService in a private install folder with the real relay:
// restarts after the relay ends, the controls as signals, the status reported to a
// notification socket, the log's entries, and the unit switches against a private unit folder.
#include <cctype>

#include <gtest/gtest.h>

#include "hosting/testsupport/NotifySocket.h"
#include "hosting/testsupport/ServiceTestSupport.h"

namespace hostingtest {
namespace {

// True when the log holds the entry "MM/DD/YYYY, hh:mm:ss\n    MESSAGE".
bool logHas(const std::string& log, const std::string& message) {
    // The pattern is 25 characters long: # stands for any digit, and every other character must
    // match exactly.
    const std::string stamp = "##/##/####, ##:##:##\n    ";
    // Searching on from at + 1 means an unstamped mention of the message cannot hide a stamped one
    // further on in the log.
    for (size_t at = log.find(message); at != std::string::npos; at = log.find(message, at + 1)) {
        if (at < stamp.size()) continue;
        size_t start = at - stamp.size();
        // The stamp must start the log or a line, so the same words inside a longer entry do not
        // count.
        bool ok = start == 0 || log[start - 1] == '\n';
        for (size_t i = 0; ok && i < stamp.size(); ++i)
            ok = stamp[i] == '#' ? std::isdigit(static_cast<unsigned char>(log[start + i])) != 0
                                 : stamp[i] == log[start + i];
        if (ok) return true;
    }
    return false;
}

class RelayServiceTest : public ::testing::Test {
public:
    // Copies the service program into the private folder, since the service looks for the relay
    // and writes its log next to its own program file; servercfg.xml puts the relay on a port that
    // was free at set-up time.
    void SetUp() override {
        ASSERT_FALSE(dir_.path.empty());
        fs::copy_file(SERVICE_PROGRAM, service_);
        fs::permissions(service_, fs::perms::owner_all, fs::perm_options::add);
        port_ = freePort();
        writeFile(dir_.path / "servercfg.xml",
                  "<SERVER><confAddr>127.0.0.1</confAddr><confPort>" + std::to_string(port_) +
                      "</confPort></SERVER>\n");
        // The relay needs no database for these tests; point it at a port where none listens.
        writeFile(dir_.path / "dbcfg.xml", "<DB><server>127.0.0.1</server><port>1</port></DB>\n");
    }
    void installRelay() { fs::create_symlink(RELAY_PROGRAM, dir_.path / "QvnServerWin"); }
    void startService() {
        // The working folder is /, so the relay can only be found through the program's own
        // folder; NOTIFY_SOCKET points status reports at the folder's notify path.
        service_run_ = std::make_unique<Program>(std::vector<std::string>{service_.string()}, fs::path("/"),
                                                 std::vector<std::string>{"NOTIFY_SOCKET=" + notifyPath()},
                                                 dir_.path / "service.out", true);
        ASSERT_GT(service_run_->pid(), 0);
    }
    std::string notifyPath() const { return (dir_.path / "notify").string(); }
    // The one relay the service runs, once it answers; -1 when none does in time.
    pid_t relay() {
        pid_t found = -1;
        // Exactly one child and an answering port are needed; a second child or a relay not yet
        // listening keeps the wait going.
        waitFor([&] {
            auto kids = childrenOf(service_run_->pid());
            if (kids.size() != 1 || !portAnswers(port_)) return false;
            found = kids[0];
            return true;
        });
        return found;
    }
    pid_t newRelay(pid_t old) {
        pid_t found = -1;
        waitFor([&] {
            auto kids = childrenOf(service_run_->pid());
            // A pid equal to old means the restart has not happened yet.
            if (kids.size() != 1 || kids[0] == old || !portAnswers(port_)) return false;
            found = kids[0];
            return true;
        });
        return found;
    }
    std::string log() const { return readFile(dir_.path / "QvnServerService.log"); }
    void control(int value) {
        sigval v{};
        v.sival_int = value;
        // The value is the control number; the service ignores a SIGRTMIN whose value is 0.
        sigqueue(service_run_->pid(), SIGRTMIN, v);
    }
    void stopService() {
        // SIGTERM is the stop control, which ends the relay before the service exits with 0.
        kill(service_run_->pid(), SIGTERM);
        EXPECT_EQ(service_run_->wait(), 0) << service_run_->output();
        EXPECT_FALSE(portAnswers(port_)) << "the relay must end with its service";
    }

    TempFolder dir_{"relay-service"};
    fs::path service_ = dir_.path / "QvnServerService";
    uint16_t port_ = 0;
    std::unique_ptr<NotifySocket> notify_;
    std::unique_ptr<Program> service_run_;
};

TEST_F(RelayServiceTest, KilledRelayIsRestartedAndLogged) {
    installRelay();
    startService();
    pid_t first = relay();
    ASSERT_GT(first, 0) << service_run_->output();
    // Started outside systemd, the service warns but keeps running.
    EXPECT_NE(service_run_->output().find("could not reach systemd"), std::string::npos);
    kill(first, SIGKILL);
    pid_t second = newRelay(first);
    EXPECT_GT(second, 0) << service_run_->output();
    // The watcher logs every restart with a process number of 0.
    EXPECT_TRUE(waitFor([&] { return logHas(log(), "Restarted process 0\n"); })) << log();
    stopService();
}

TEST_F(RelayServiceTest, ControlsRestartTheRelay) {
    struct Case {
        const char* name;
        std::function<void(RelayServiceTest&)> send;
    };
    // Each way of asking for a restart must replace the relay with a new process that serves the
    // port.
    const Case cases[] = {
        {"SIGHUP (128)", [](RelayServiceTest& t) { kill(t.service_run_->pid(), SIGHUP); }},
        {"SIGUSR1 (255)", [](RelayServiceTest& t) { kill(t.service_run_->pid(), SIGUSR1); }},
        {"sigqueue 128", [](RelayServiceTest& t) { t.control(128); }},
        {"sigqueue 255", [](RelayServiceTest& t) { t.control(255); }},
    };
    installRelay();
    startService();
    pid_t current = relay();
    ASSERT_GT(current, 0) << service_run_->output();
    for (const auto& c : cases) {
        c.send(*this);
        pid_t next = newRelay(current);
        EXPECT_GT(next, 0) << c.name;
        // Keeping the last relay found means one failed case does not make the following cases
        // compare against -1.
        if (next > 0) current = next;
    }
    stopService();
}

TEST_F(RelayServiceTest, StartAlwaysStartsARelayWhenNoneRuns) {
    startService();  // no relay program in the folder yet: the first start fails
    std::string failure = "Failed to start program '" + (dir_.path / "QvnServerWin").string() + "', error code = 2\n";
    // Error code 2 is ENOENT for the missing program; after this failure the watcher does not
    // retry on its own.
    ASSERT_TRUE(waitFor([&] { return logHas(log(), failure); })) << log();
    installRelay();
    // SIGUSR1 is control 255, which starts a relay even though none has run yet.
    kill(service_run_->pid(), SIGUSR1);
    EXPECT_GT(relay(), 0) << service_run_->output();
    stopService();
}

TEST_F(RelayServiceTest, PauseReportsPausedAndTheRelayKeepsServing) {
    NotifySocket notify(notifyPath());
    installRelay();
    startService();
    pid_t first = relay();
    ASSERT_GT(first, 0);
    EXPECT_TRUE(notify.waitFor("READY=1\nSTATUS=running"));
    // Ctrl+Z on the service's console: the whole foreground job gets SIGTSTP.
    kill(-service_run_->pid(), SIGTSTP);
    EXPECT_TRUE(notify.waitFor("STATUS=paused"));
    EXPECT_TRUE(portAnswers(port_));
    // State T in /proc status means stopped; the relay runs in its own process group, so the
    // group-wide SIGTSTP misses it.
    EXPECT_EQ(readFile("/proc/" + std::to_string(first) + "/status").find("State:\tT"), std::string::npos)
        << "the relay must not be stopped";
    // Pausing neither ends nor respawns the relay.
    EXPECT_EQ(childrenOf(service_run_->pid()), std::vector<pid_t>{first});
    notify.forget();
    kill(service_run_->pid(), SIGCONT);
    EXPECT_TRUE(notify.waitFor("STATUS=running"));
    kill(service_run_->pid(), SIGTERM);
    EXPECT_TRUE(notify.waitFor("STOPPING=1\nSTATUS=stopped"));
    EXPECT_EQ(service_run_->wait(), 0);
    EXPECT_FALSE(portAnswers(port_));
}

TEST_F(RelayServiceTest, ControlsOutsideTheTableAreLoggedAsUnrecognized) {
    installRelay();
    startService();
    ASSERT_GT(relay(), 0);
    control(200);  // 129-254: reported, nothing else
    control(300);
    control(-7);
    // Controls are handled in the order sent, so once -7, the last one, is logged, the entry for
    // 300 and the absence of 200 can be checked at once.
    EXPECT_TRUE(waitFor([&] { return logHas(log(), "Unrecognized opcode -7\n"); })) << log();
    EXPECT_TRUE(logHas(log(), "Unrecognized opcode 300\n"));
    EXPECT_EQ(log().find("opcode 200"), std::string::npos);
    stopService();
}

TEST_F(RelayServiceTest, InstallAndRemoveTheUnit) {
    fs::path units = dir_.path / "units";
    std::vector<std::string> env{"MARIVOLTE_SYSTEMD_UNIT_DIR=" + units.string()};
    fs::path out = dir_.path / "switch.out";
    // Switches ignore case: -I installs here and -U removes below.
    ASSERT_EQ(runToEnd({service_.string(), "-I"}, env, out), 0) << readFile(out);
    std::string unit = readFile(units / "QvnServerService.service");
    EXPECT_NE(unit.find("\nExecStart=" + service_.string() + "\n"), std::string::npos) << unit;
    EXPECT_NE(unit.find("\nWorkingDirectory=" + dir_.path.string() + "\n"), std::string::npos) << unit;
    EXPECT_NE(unit.find("\nRestart=always\n"), std::string::npos) << unit;
    EXPECT_NE(unit.find("\nWantedBy=multi-user.target\n"), std::string::npos) << unit;
    // Enabling shows as the wants link in the private unit folder.
    EXPECT_TRUE(fs::is_symlink(units / "multi-user.target.wants" / "QvnServerService.service"));
    EXPECT_TRUE(logHas(log(), "Service QvnServerService installed\n")) << log();
    // Without /run/systemd/system the install still succeeds but says that systemd is out of
    // reach.
    if (!fs::exists("/run/systemd/system")) {
        EXPECT_NE(readFile(out).find("could not reach systemd"), std::string::npos) << readFile(out);
    }

    ASSERT_EQ(runToEnd({service_.string(), "-U"}, env, out), 0) << readFile(out);
    EXPECT_FALSE(fs::exists(units / "QvnServerService.service"));
    // symlink_status looks at the link itself, so a dangling link would still count as present.
    EXPECT_FALSE(fs::exists(fs::symlink_status(units / "multi-user.target.wants" / "QvnServerService.service")));
    EXPECT_FALSE(fs::exists(dir_.path / "QvnServerService.log")) << "-u deletes the log file";

    EXPECT_EQ(runToEnd({service_.string(), "-u"}, env, out), 1);
    // Error code 2 is ENOENT; the message is read from the program's output because removal
    // deletes the log again.
    EXPECT_NE(readFile(out).find("OpenService failed, error code = 2\n"), std::string::npos) << readFile(out);
}

TEST_F(RelayServiceTest, StartAndStopGoThroughSystemctl) {
    fs::path units = dir_.path / "units";
    fs::path calls = dir_.path / "calls";
    fs::path fake = dir_.path / "systemctl";
    // systemd cannot run here: a stand-in records how it was asked, and fails when told to.
    writeFile(fake, "#!/bin/sh\necho \"$*\" >> '" + calls.string() + "'\n[ \"$1\" = stop ] && exit 5\nexit 0\n");
    fs::permissions(fake, fs::perms::owner_all);
    std::vector<std::string> env{"MARIVOLTE_SYSTEMD_UNIT_DIR=" + units.string(), "MARIVOLTE_SYSTEMCTL=" + fake.string()};
    fs::path out = dir_.path / "switch.out";
    ASSERT_EQ(runToEnd({service_.string(), "-i"}, env, out), 0);
    EXPECT_EQ(runToEnd({service_.string(), "-S"}, env, out), 0);
    EXPECT_EQ(runToEnd({service_.string(), "-k"}, env, out), 1);
    EXPECT_TRUE(logHas(log(), "ControlService failed, error code = 5\n")) << log();
    // Install ran daemon-reload; then start succeeded and stop failed with exit 5, which becomes
    // the logged code and the exit status 1.
    EXPECT_EQ(readFile(calls), "daemon-reload\nstart QvnServerService\nstop QvnServerService\n");
}

TEST_F(RelayServiceTest, WithoutSystemdStartSaysSo) {
    // Only meaningful where systemd is absent, since startOrStop checks for it first.
    if (fs::exists("/run/systemd/system")) GTEST_SKIP() << "systemd runs here";
    fs::path out = dir_.path / "switch.out";
    EXPECT_EQ(runToEnd({service_.string(), "-s"}, {}, out), 1);
    EXPECT_NE(readFile(out).find("could not reach systemd"), std::string::npos) << readFile(out);
    // 113 is EHOSTUNREACH on Linux.
    EXPECT_TRUE(logHas(log(), "OpenSCManager failed, error code = 113\n")) << log();
}

TEST_F(RelayServiceTest, BadSwitchGetsTheUsage) {
    fs::path out = dir_.path / "switch.out";
    // -x has the right length but matches no switch, so the usage goes out with exit 2; --help
    // prints it with exit 0.
    EXPECT_EQ(runToEnd({service_.string(), "-x"}, {}, out), 2);
    EXPECT_NE(readFile(out).find("Usage: QvnServerService"), std::string::npos);
    EXPECT_EQ(runToEnd({service_.string(), "--help"}, {}, out), 0);
}

}  // namespace
}  // namespace hostingtest
