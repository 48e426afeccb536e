// Every program in bin/ answers --help on standard output with exit status 0 (no display
// needed), refuses an unknown option with its usage on standard error and exit status 2,
// and refuses a malformed number the same way; none leaves a process behind. Programs added
// later are covered by the first two checks as soon as they appear in bin/.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

struct Outcome {
    int status = -1;  // exit status; -1 killed by a signal
    std::string out, err;
    bool leftovers = false;  // a process of its group was still there after it ended
};

std::string slurp(const fs::path& p) {
    std::ifstream f(p);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Runs `program args` in a process group of its own, without a display, with standard
// input closed. A program that is still running after a generous guard is killed (and the
// run reported as killed) so that the suite never hangs on one.
Outcome run(const fs::path& program, const std::vector<std::string>& args) {
    char tmpl[] = "/tmp/cli-test-XXXXXX";
    const fs::path dir = mkdtemp(tmpl);
    const fs::path out = dir / "out", err = dir / "err";
    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        unsetenv("QT_QPA_PLATFORM");
        chdir(dir.c_str());
        const int in = open("/dev/null", O_RDONLY);
        dup2(in, 0);
        dup2(open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
        dup2(open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    setpgid(pid, pid);
    Outcome r;
    int status = 0;
    const auto guard = std::chrono::steady_clock::now() + 60s;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > guard) {
            kill(-pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(20ms);
    }
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Whatever the program started in its group must be gone with it (give a child that
    // is being reaped a moment).
    for (int i = 0; i < 100 && kill(-pid, 0) == 0; ++i) std::this_thread::sleep_for(20ms);
    if (kill(-pid, 0) == 0) {
        r.leftovers = true;
        kill(-pid, SIGKILL);
    }
    r.out = slurp(out);
    r.err = slurp(err);
    fs::remove_all(dir);
    return r;
}

std::vector<fs::path> programs() {
    std::vector<fs::path> found;
    for (const auto& e : fs::directory_iterator(PROGRAM_DIR)) {
        if (!e.is_regular_file()) continue;
        if (access(e.path().c_str(), X_OK) != 0) continue;
        found.push_back(e.path());
    }
    std::sort(found.begin(), found.end());
    return found;
}

bool mentionsUsage(const std::string& text) {
    std::string lower = text;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower.find("usage") != std::string::npos;
}

}  // namespace

TEST(ProgramCommandLines, HelpAndUnknownOptionsOfEveryProgram) {
    const auto all = programs();
    ASSERT_FALSE(all.empty()) << PROGRAM_DIR;
    for (const auto& program : all) {
        SCOPED_TRACE(program.filename().string());
        const Outcome help = run(program, {"--help"});
        EXPECT_EQ(help.status, 0) << help.err;
        EXPECT_TRUE(mentionsUsage(help.out)) << "usage on standard output:\n" << help.out;
        EXPECT_FALSE(help.leftovers);

        const Outcome bogus = run(program, {"--no-such-option"});
        EXPECT_EQ(bogus.status, 2) << bogus.out << bogus.err;
        EXPECT_TRUE(mentionsUsage(bogus.err)) << "usage on standard error:\n" << bogus.err;
        EXPECT_TRUE(bogus.out.empty()) << bogus.out;
        EXPECT_FALSE(bogus.leftovers);
    }
}

// --version: "NAME VERSION" on standard output, one line, exit status 0, whatever the program
// (no display, no configuration, no database needed); NAME is the program's own file name and
// VERSION the product's version of this build.
TEST(ProgramCommandLines, EveryProgramPrintsItsNameAndTheProductVersion) {
    const auto all = programs();
    ASSERT_FALSE(all.empty()) << PROGRAM_DIR;
    ASSERT_STRNE(PRODUCT_VERSION, "");
    for (const auto& program : all) {
        SCOPED_TRACE(program.filename().string());
        const Outcome r = run(program, {"--version"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, program.filename().string() + " " + PRODUCT_VERSION + "\n");
        EXPECT_TRUE(r.err.empty()) << r.err;
        EXPECT_FALSE(r.leftovers);
    }
}

// Numbers are checked: a value that is not a number, or out of range, is a usage error.
TEST(ProgramCommandLines, BadNumbersAreRefused) {
    struct Case {
        const char* program;
        std::vector<std::string> args;
    } cases[] = {
        {"marivolte-bot", {"server=127.0.0.1:1;uname=x", "--stay", "abc"}},
        {"marivolte-bot", {"server=127.0.0.1:1;uname=x", "--stay", "5s"}},
        {"marivolte-bot", {"server=127.0.0.1:1;uname=x", "--after-members", "-1"}},
        {"marivolte-bot", {"server=127.0.0.1:1;uname=x", "--join-timeout", ""}},
        {"marivolte-bot", {"server=127.0.0.1:1;uname=x", "--send", "200:10:fast"}},
        {"marivolte-bot", {"--bogus"}},  // an option where the connection text belongs
        {"marivolte-bot", {"server=127.0.0.1:1;uname=x", "--stay"}},  // a missing value
        {"sharecodec", {"bench", "--repeat", "many", "x.ppm"}},
        {"desktop-share-bench", {"latency", "abc"}},
        {"relay-load", {"--port", "abc"}},
        {"relay-load", {"--port", "99999"}},  // not a port: refused, not cut to 16 bits
        {"relay-load", {"--db-port", "0"}},
        {"relay-load", {"--duration", "-3"}},
        {"relay-load", {"--redis", "/bin/false", "--nats", "/bin/false"}},  // two peers at once
    };
    for (const Case& c : cases) {
        const fs::path program = fs::path(PROGRAM_DIR) / c.program;
        if (!fs::exists(program)) continue;  // not built in this configuration
        std::string line = c.program;
        for (const auto& a : c.args) line += " '" + a + "'";
        SCOPED_TRACE(line);
        const Outcome r = run(program, c.args);
        EXPECT_EQ(r.status, 2) << r.out << r.err;
        EXPECT_FALSE(r.err.empty());
        EXPECT_FALSE(r.leftovers);
    }
}

// The client started to join, with no display to show its window on: a clear message and its
// own exit status, not Qt's abort with a core dump.
TEST(ProgramCommandLines, TheClientWithoutADisplaySaysSo) {
    const fs::path program = fs::path(PROGRAM_DIR) / "Marivolte";
    if (!fs::exists(program)) GTEST_SKIP() << "the client is not built in this configuration";
    for (const std::vector<std::string>& args : {std::vector<std::string>{"server=127.0.0.1:1;cname=c;csid=p;uname=Ann"},
                                                 std::vector<std::string>{}}) {
        const Outcome r = run(program, args);
        EXPECT_EQ(r.status, 5) << r.out << r.err;
        EXPECT_NE(r.err.find("Marivolte: no display: DISPLAY is not set"), std::string::npos) << r.err;
        EXPECT_FALSE(r.leftovers);
    }
}
