/*
 * Runs the relay and a MariaDB server as child processes and drives them from the test over
 * loopback sockets. RelayProcess writes the configuration files into a fresh temporary folder,
 * forks the relay with that folder as its working directory and its stdout and stderr sent to
 * files there, then polls for listening or exit; out() and err() read those files back.
 * TunnelClient keeps received bytes in pending_, which readExactly and readFrame consume, with
 * fill doing each blocking read. Member greets a down link and an up link, sends joins on the up
 * link and reads replies on the down link.
 */
#include "relay/tests/RelayHarness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <mysql.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "wire/ControlMessages.h"
#include "wire/RequestHead.h"
#include "wire/TunnelFrame.h"
#include "wire/Utf.h"

namespace relaytest {

namespace fs = std::filesystem;

std::u16string u16(std::string_view utf8) { return wire::utf8ToUtf16(utf8); }

// Binding to port 0 lets the kernel pick an unused loopback port, which getsockname reads back.
// The socket is closed before returning, so the number is not reserved for the caller.
uint16_t freePort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// The MARIVOLTE_DB_PORT environment variable overrides 7781; text that atoi cannot read yields 0.
uint16_t databasePort() {
    const char* p = std::getenv("MARIVOLTE_DB_PORT");
    return p ? static_cast<uint16_t>(std::atoi(p)) : 7781;
}

// The result depends only on the base and the current test's name, so base "cfg" in
// ConfigurationDefaultsAndTheDatabaseLine gives "cfg-ConfigurationDefaultsAndTheDatabaseLine";
// outside a running test "t" is used.
std::string uniqueName(const std::string& base) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Stable per test, so that rows are replaced rather than piling up run after run.
    std::string name = base + "-" + (info ? info->name() : "t");
    return name;
}

// ASSERT_NE returns from this void function on failure, so a failed init or connect ends putRow
// and fails the test without running the query.
static void putRow(const Row& row, uint16_t port, const char* user, const char* password) {
    MYSQL* m = mysql_init(nullptr);
    ASSERT_NE(m, nullptr);
    unsigned int protocol = MYSQL_PROTOCOL_TCP;
    mysql_optionsv(m, MYSQL_OPT_PROTOCOL, &protocol);
    mysql_optionsv(m, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    ASSERT_NE(mysql_real_connect(m, "127.0.0.1", user, password, "qvvms", port, nullptr, 0), nullptr)
        << "test database not reachable (./run test starts it): " << mysql_error(m);
    // nullopt becomes NULL; otherwise the value is escaped into a buffer of twice its length plus
    // one, enough when every byte needs escaping, trimmed to the length the call returns, and
    // wrapped in single quotes.
    auto quote = [&](const std::optional<std::string>& v) -> std::string {
        if (!v) return "NULL";
        std::string out(v->size() * 2 + 1, '\0');
        out.resize(mysql_real_escape_string(m, out.data(), v->data(), v->size()));
        return "'" + out + "'";
    };
    // REPLACE removes any row with the same NAME primary key before inserting, so a second call
    // with the same name overwrites the earlier topic and passwords.
    std::string sql = "REPLACE INTO conference (NAME, TOPIC, HOMEPAGE, PASSWORD, PPASSWORD) VALUES (" +
                      quote(row.name) + "," + quote(row.topic) + "," + quote(row.homepage) + "," +
                      quote(row.password) + "," + quote(row.presenterPassword) + ")";
    EXPECT_EQ(mysql_query(m, sql.c_str()), 0) << mysql_error(m);
    mysql_close(m);
}

void putConference(const Row& row) { putRow(row, databasePort(), "root", ""); }

// ---- private database --------------------------------------------------------------------

PrivateDatabase::PrivateDatabase() {
    // mkdtemp fills in the trailing XXXXXX in place, giving a new folder for the data directory,
    // log, socket and pid file.
    char tmpl[] = "/tmp/relaytest-db-XXXXXX";
    dir_ = mkdtemp(tmpl);
    fs::create_directory(dir_ / "data");
    port_ = freePort();
    pid_ = fork();
    if (pid_ == 0) {
        int log = open((dir_ / "server.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(log, 1);
        dup2(log, 2);
        std::string datadir = "--datadir=" + (dir_ / "data").string();
        std::string port = "--port=" + std::to_string(port_);
        std::string socket = "--socket=" + (dir_ / "sock").string();
        std::string pidFile = "--pid-file=" + (dir_ / "pid").string();
        // --no-defaults keeps option files on the machine from changing the server. If exec fails,
        // the child exits with 127 and the readiness loop below never succeeds.
        execlp("mariadbd", "mariadbd", "--no-defaults", "--user=root", datadir.c_str(), port.c_str(),
               "--bind-address=127.0.0.1", socket.c_str(), pidFile.c_str(), "--skip-grant-tables",
               "--skip-log-bin", "--innodb-buffer-pool-size=8M", "--character-set-server=utf8mb4",
               "--collation-server=utf8mb4_general_ci", static_cast<char*>(nullptr));
        _exit(127);
    }
    // Up to 300 attempts 50 ms apart, about 15 s. Each connects without a default database, since
    // qvvms may not exist yet; ready_ becomes true only when both the database and the table were
    // created, and otherwise stays false for ready() to report.
    for (int i = 0; i < 300 && !ready_; ++i) {
        MYSQL* m = mysql_init(nullptr);
        unsigned int protocol = MYSQL_PROTOCOL_TCP;
        mysql_optionsv(m, MYSQL_OPT_PROTOCOL, &protocol);
        if (mysql_real_connect(m, "127.0.0.1", "qvmcp", "kelm", nullptr, port_, nullptr, 0)) {
            ready_ = mysql_query(m, "CREATE DATABASE IF NOT EXISTS qvvms") == 0 &&
                     mysql_query(m,
                                 "CREATE TABLE IF NOT EXISTS qvvms.conference (NAME VARCHAR(255) NOT NULL "
                                 "PRIMARY KEY, TOPIC VARCHAR(255), HOMEPAGE VARCHAR(255), PASSWORD "
                                 "VARCHAR(255), PPASSWORD VARCHAR(255)) CHARACTER SET utf8mb4 COLLATE "
                                 "utf8mb4_general_ci") == 0;
        }
        mysql_close(m);
        if (!ready_) std::this_thread::sleep_for(50ms);
    }
}

// SIGCONT goes first so that a frozen server can act on SIGTERM. Polling runs up to 600 times
// every 50 ms, about 30 s, then falls back to SIGKILL and a blocking waitpid, so the child is
// reaped before its folder is removed.
PrivateDatabase::~PrivateDatabase() {
    if (pid_ > 0) {
        kill(pid_, SIGCONT);
        kill(pid_, SIGTERM);
        bool ended = false;
        for (int i = 0; i < 600 && !ended; ++i) {
            ended = waitpid(pid_, nullptr, WNOHANG) == pid_;
            if (!ended) std::this_thread::sleep_for(50ms);
        }
        if (!ended) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    // The error_code overload keeps remove_all from throwing inside a destructor.
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

void PrivateDatabase::put(const Row& row) { putRow(row, port_, "qvmcp", "kelm"); }

void PrivateDatabase::freeze() {
    // frozen_ records only a successful SIGSTOP, so thaw sends SIGCONT only after a freeze took
    // effect, and clears the flag either way.
    if (pid_ > 0 && kill(pid_, SIGSTOP) == 0) frozen_ = true;
}

void PrivateDatabase::thaw() {
    if (pid_ > 0 && frozen_) kill(pid_, SIGCONT);
    frozen_ = false;
}

void expectCleanStop(RelayProcess& relay) {
    EXPECT_EQ(relay.stop(), 0);
    std::string err = relay.err();
    // "runtime error:" is the prefix of undefined-behaviour reports; each pattern is a separate
    // expectation that prints the whole stderr on failure.
    for (const char* bad : {"AddressSanitizer", "LeakSanitizer", "runtime error:"})
        EXPECT_EQ(err.find(bad), std::string::npos) << err;
}

// ---- relay process -----------------------------------------------------------------------

RelayProcess::RelayProcess() : RelayProcess(Options{}) {}

RelayProcess::RelayProcess(Options o) : options_(std::move(o)) { start(); }

RelayProcess::~RelayProcess() {
    // A relay still running is stopped with SIGTERM and the 20 s limit before its folder is
    // deleted.
    if (pid_ > 0) stop();
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

void RelayProcess::start() {
    char tmpl[] = "/tmp/relaytest-XXXXXX";
    dir_ = mkdtemp(tmpl);
    // A set Options::port is used even when it is already taken, which is how a test makes a
    // second relay fail to bind.
    port_ = options_.port ? options_.port : freePort();
    if (options_.writeServerCfg) {
        std::ofstream f(dir_ / "servercfg.xml");
        f << "<SERVER>\n";
        if (options_.address) f << "<confAddr>" << *options_.address << "</confAddr>\n";
        f << options_.extraServerCfg;
        f << "<confPort>" << port_ << "</confPort>\n</SERVER>\n";
    }
    if (options_.writeDbCfg) {
        std::ofstream f(dir_ / "dbcfg.xml");
        f << "<DB><server>" << options_.dbHost << "</server><port>"
          << (options_.dbPort ? options_.dbPort : databasePort())
          << "</port><database>qvvms</database><uid>qvmcp</uid><pwd>kelm</pwd></DB>\n";
    }
    pid_ = fork();
    if (pid_ == 0) {
        // In the child, the working directory becomes the temporary folder so the relay finds its
        // configuration files by relative name; exit code 126 marks a failed chdir and 127 a
        // failed exec.
        if (chdir(dir_.c_str()) != 0) _exit(126);
        int out = open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(err, 2);
        // Start from a low soft limit on open files, as a login shell would give; the relay
        // raises it itself.
        rlimit files{};
        // The soft limit is lowered to 1024 only when the hard limit is higher, so a test can see
        // the relay raise it. A set fileLimit, e.g. 64, then replaces both soft and hard limits.
        if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_max > 1024) {
            files.rlim_cur = 1024;
            setrlimit(RLIMIT_NOFILE, &files);
        }
        if (options_.fileLimit) {
            files.rlim_cur = files.rlim_max = options_.fileLimit;
            setrlimit(RLIMIT_NOFILE, &files);
        }
        // The signal mask survives fork and exec, so a signal blocked in the test process would
        // otherwise stay blocked in the relay; clearing it lets SIGTERM and SIGINT reach it.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        // argv[0] is QvnServerWin whatever path RELAY_PROGRAM holds.
        execl(RELAY_PROGRAM, "QvnServerWin", static_cast<char*>(nullptr));
        _exit(127);
    }
}

bool RelayProcess::waitListening(Ms timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        int status;
        // Each round first reaps a relay that has already ended, recording its exit code (-1 after
        // a signal) and returning false; otherwise a successful connect to the port means it is
        // listening. Rounds repeat every 20 ms until the time-out.
        if (pid_ > 0 && waitpid(pid_, &status, WNOHANG) == pid_) {
            exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            pid_ = -1;
            return false;
        }
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port_);
        bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(fd);
        if (ok) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

int RelayProcess::waitExit(Ms timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (pid_ > 0) {
        int status;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            pid_ = -1;
            break;
        }
        // On time-out -1 is returned with pid_ still set, which stop uses to tell a hang from an
        // exit; after reaping, later calls return the stored exit code.
        if (std::chrono::steady_clock::now() >= end) return -1;
        std::this_thread::sleep_for(10ms);
    }
    return exitCode_;
}

int RelayProcess::stop(Ms timeout, int signal) {
    // An already reaped process yields its recorded code without a signal; one that outlives the
    // time-out is killed with SIGKILL and reported as -1.
    if (pid_ <= 0) return exitCode_;
    kill(pid_, signal);
    int rc = waitExit(timeout);
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
        return -1;
    }
    return rc;
}

// A missing file yields an empty string, since nothing can be read from an unopened file buffer.
static std::string slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

std::string RelayProcess::out() const { return slurp(dir_ / "stdout.txt"); }
std::string RelayProcess::err() const { return slurp(dir_ / "stderr.txt"); }

// ---- tunnel client -----------------------------------------------------------------------

std::u16string Frame::text() const { return wire::utf16leToText(payload); }
std::string Frame::utf8() const { return wire::utf16ToUtf8(text()); }

TunnelClient::TunnelClient(uint16_t port) : TunnelClient(port, nullptr) {}

TunnelClient::TunnelClient(uint16_t port, const char* sourceAddress) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A failed bind or connect leaves fd_ at -1, which connected() reports and which makes
    // sendRaw, fill and closedByPeer return at once.
    if (sourceAddress) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, sourceAddress, &local.sin_addr);
        if (bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            ::close(fd_);
            fd_ = -1;
            return;
        }
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd_);
        fd_ = -1;
        return;
    }
    int one = 1;
    // TCP_NODELAY sends each small head or frame at once instead of holding it to be coalesced.
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

TunnelClient::~TunnelClient() { close(); }

TunnelClient::TunnelClient(TunnelClient&& o) noexcept
    : fd_(o.fd_), tls_(std::move(o.tls_)), pending_(std::move(o.pending_)) {
    // The moved-from client gets fd_ -1 so its destructor does not close the socket the new object
    // now owns.
    o.fd_ = -1;
}

void TunnelClient::close() {
    tls_.reset();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

long TunnelClient::receiveSome(char* into, std::size_t size) {
    if (tls_) return tls_->read(into, size);
    // MSG_DONTWAIT keeps a read after poll from blocking; the TLS path follows the same contract.
    return recv(fd_, into, size, MSG_DONTWAIT);
}

void TunnelClient::sendRaw(std::string_view bytes) { sendRaw(wire::asBytes(bytes)); }

void TunnelClient::sendRaw(std::span<const uint8_t> bytes) {
    if (tls_) {
        tls_->write(bytes);
        return;
    }
    std::size_t off = 0;
    while (fd_ >= 0 && off < bytes.size()) {
        // Partial sends are continued from the offset; MSG_NOSIGNAL makes writing to a closed peer
        // an error return instead of SIGPIPE, and any error drops the rest.
        ssize_t n = send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (n <= 0) return;
        off += static_cast<std::size_t>(n);
    }
}

// Each successful call appends one read, at most 64 KiB, to pending_; false means time-out, end of
// stream or an error. EAGAIN after poll, e.g. a TLS record only partly arrived, loops back to wait
// out the time left.
bool TunnelClient::fill(Ms timeout) {
    if (fd_ < 0) return false;
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // A TLS session may hold decrypted bytes that poll does not see.
        if (!tls_ || !tls_->pending()) {
            const auto left = std::chrono::duration_cast<Ms>(end - std::chrono::steady_clock::now());
            pollfd p{fd_, POLLIN, 0};
            if (left.count() < 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
        }
        char buf[65536];
        const long n = receiveSome(buf, sizeof buf);
        if (n < 0 && errno == EAGAIN) continue;  // a record still incomplete
        if (n <= 0) return false;
        pending_.append(buf, static_cast<std::size_t>(n));
        return true;
    }
}

// When time runs out or fill fails, the bytes received so far are returned and removed, so the
// result can be shorter than n.
std::string TunnelClient::readExactly(std::size_t n, Ms timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (pending_.size() < n) {
        auto left = std::chrono::duration_cast<Ms>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !fill(left)) break;
    }
    std::size_t take = std::min(n, pending_.size());
    std::string out = pending_.substr(0, take);
    pending_.erase(0, take);
    return out;
}

bool TunnelClient::readLinkReply(Ms timeout) {
    return readExactly(wire::kLinkReply.size(), timeout) == wire::kLinkReply;
}

// A frame is one type byte, a 32-bit length read from bytes 1 to 4, then that many payload bytes;
// a length of 10 needs 15 buffered bytes before the frame is cut out. A partial frame stays
// buffered across calls and time-outs.
std::optional<Frame> TunnelClient::readFrame(Ms timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (pending_.size() >= 5) {
            uint32_t len = wire::readUint32(reinterpret_cast<const uint8_t*>(pending_.data()) + 1);
            if (pending_.size() >= 5 + std::size_t{len}) {
                Frame f;
                f.type = static_cast<uint8_t>(pending_[0]);
                f.payload.assign(pending_.begin() + 5, pending_.begin() + 5 + len);
                pending_.erase(0, 5 + std::size_t{len});
                return f;
            }
        }
        auto left = std::chrono::duration_cast<Ms>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !fill(left)) return std::nullopt;
    }
}

// Frames of other types are consumed and discarded, and one deadline covers them all.
std::optional<Frame> TunnelClient::readFrameOfType(uint8_t type, Ms timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto left = std::chrono::duration_cast<Ms>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        auto f = readFrame(left);
        if (!f) return std::nullopt;
        if (f->type == type) return f;
    }
}

// Already buffered bytes count as arrived; otherwise true only when fill gets nothing within the
// time.
bool TunnelClient::quiet(Ms time) {
    if (!pending_.empty()) return false;
    return !fill(time) && pending_.empty();
}

bool TunnelClient::closedByPeer(Ms timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (fd_ >= 0) {
        auto left = std::chrono::duration_cast<Ms>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
        char buf[65536];
        const long n = receiveSome(buf, sizeof buf);
        // End of stream and ECONNRESET both count as closed by the peer; received data is
        // discarded, and other errors or the time-out give false.
        if (n == 0) return true;
        if (n < 0 && errno == EAGAIN) continue;
        if (n < 0) return errno == ECONNRESET;
    }
    return false;
}

void TunnelClient::sendFrame(uint8_t type, std::span<const uint8_t> payload) {
    sendRaw(wire::encodeFrame(type, payload));
}

void TunnelClient::sendText(uint8_t type, std::u16string_view xml) {
    sendFrame(type, wire::textToUtf16le(xml));
}

// ---- member ------------------------------------------------------------------------------

Member::Member(uint16_t port, std::u16string id, std::u16string_view conference)
    : tunnelId(std::move(id)), down(port), up(port) {
    // The down link is greeted before the up link, with the same tunnel id and conference; a
    // missing link reply is a non-fatal failure, so construction still completes.
    down.sendRaw(wire::greetingHead(u"wpsdln", tunnelId, conference));
    EXPECT_TRUE(down.readLinkReply());
    up.sendRaw(wire::greetingHead(u"wpsuln", tunnelId, conference));
    EXPECT_TRUE(up.readLinkReply());
}

Member::Member(uint16_t port, std::u16string id, std::u16string_view conference, const char* sourceAddress)
    : tunnelId(std::move(id)), down(port, sourceAddress), up(port, sourceAddress) {
    down.sendRaw(wire::greetingHead(u"wpsdln", tunnelId, conference));
    EXPECT_TRUE(down.readLinkReply());
    up.sendRaw(wire::greetingHead(u"wpsuln", tunnelId, conference));
    EXPECT_TRUE(up.readLinkReply());
}

std::optional<Frame> Member::join(std::u16string_view cname, std::u16string_view csid,
                                  std::u16string_view uname) {
    // The join goes out as a type 2 frame with version "2.0" on the up link; the reply is the next
    // frame of any type on the down link.
    up.sendFrame(2, wire::buildJoinRequest({std::u16string(cname), std::u16string(csid),
                                            std::u16string(uname), u"2.0"}));
    return down.readFrame();
}

std::vector<Frame> Member::joinFully(std::u16string_view cname, std::u16string_view csid,
                                     std::u16string_view uname) {
    std::vector<Frame> frames;
    auto first = join(cname, csid, uname);
    // Stops at once when the first frame is missing or not type 1; otherwise collects frames until
    // one of type 8 arrives or readFrame times out, returning whatever came.
    if (!first || first->type != 1) return frames;
    frames.push_back(*first);
    while (auto f = down.readFrame()) {
        frames.push_back(*f);
        if (f->type == 8) break;
    }
    return frames;
}

}  // namespace relaytest
