// End-to-end tests of the relay program as an operator meets it: configuration files and
// their defaults, the start-up and statistics output, the exit when the port is taken, the
// orderly stop, and a conference database that is down and comes up later.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "relay/tests/RelayHarness.h"
#include "wire/ControlMessages.h"
#include "wire/RequestHead.h"
#include "wire/TunnelFrame.h"
#include "wire/Utf.h"

namespace relaytest {
namespace {

namespace dl = wire::downlink;

// True when `line` equals `pattern`, where each '#' in the pattern stands for one or more digits.
bool lineMatches(std::string_view line, std::string_view pattern) {
    std::size_t i = 0;
    for (char p : pattern) {
        if (p == '#') {
            std::size_t start = i;
            while (i < line.size() && line[i] >= '0' && line[i] <= '9') ++i;
            if (i == start) return false;
        } else if (i >= line.size() || line[i++] != p) {
            return false;
        }
    }
    return i == line.size();
}

// True when the text holds the patterns as consecutive whole lines.
bool containsLines(const std::string& text, const std::vector<std::string_view>& patterns) {
    std::vector<std::string_view> lines;
    std::string_view rest = text;
    while (!rest.empty()) {
        std::size_t nl = rest.find('\n');
        lines.push_back(rest.substr(0, nl));
        if (nl == std::string_view::npos) break;
        rest.remove_prefix(nl + 1);
    }
    for (std::size_t start = 0; start + patterns.size() <= lines.size(); ++start) {
        std::size_t k = 0;
        while (k < patterns.size() && lineMatches(lines[start + k], patterns[k])) ++k;
        if (k == patterns.size()) return true;
    }
    return false;
}

TEST(ProgramTest, ConfigurationDefaultsAndTheDatabaseLine) {
    if (databasePort() != 7781) GTEST_SKIP() << "the default database port is not the test database";
    // servercfg.xml with confPort only; no dbcfg.xml: localhost, 7781, qvvms, qvmcp over TCP.
    RelayProcess::Options o2;
    o2.writeDbCfg = false;
    o2.address.reset();
    RelayProcess second(o2);
    ASSERT_TRUE(second.waitListening());
    std::string conf = uniqueName("cfg");
    putConference({conf, "t", "", "v", "p"});
    Member m(second.port(), u"cfg:1", u16(conf));
    auto reply = m.join(u16(conf), u"v", u"x");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->type, dl::JoinAccepted);

    // The open-file limit was raised to the hard limit.
    std::ifstream limits("/proc/" + std::to_string(second.pid()) + "/limits");
    std::string line;
    bool seen = false;
    while (std::getline(limits, line)) {
        if (line.rfind("Max open files", 0) != 0) continue;
        seen = true;
        std::istringstream fields(line.substr(14));
        std::string soft, hard;
        fields >> soft >> hard;
        EXPECT_EQ(soft, hard) << line;
    }
    EXPECT_TRUE(seen);
    // SIGINT stops it as SIGTERM does, with exit code 0.
    EXPECT_EQ(second.stop(20s, SIGINT), 0);
    EXPECT_EQ(second.err().find("Sanitizer"), std::string::npos) << second.err();
    std::string out = second.out();
    EXPECT_NE(out.find("Conference database: host localhost, port 7781, database qvvms, user qvmcp\n"),
              std::string::npos) << out;
    EXPECT_EQ(out.find("kelm"), std::string::npos) << "the password must not be printed";
    EXPECT_NE(out.find("Buffer size = 16384 (page size = 4096)\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Listening address: [0.0.0.0]:" + std::to_string(second.port()) + "\n"),
              std::string::npos) << out;
}

TEST(ProgramTest, ASecondRelayOnATakenPortPrintsTheBindFailureAndEndsWithZero) {
    RelayProcess first;
    ASSERT_TRUE(first.waitListening());
    RelayProcess::Options o;
    o.port = first.port();
    RelayProcess second(o);
    EXPECT_EQ(second.waitExit(20s), 0);
    EXPECT_TRUE(containsLines(second.out(), {"bind failed: #"})) << second.out();
    expectCleanStop(first);
}

TEST(ProgramTest, StatisticsArePrintedEveryFiveSeconds) {
    RelayProcess relay;
    ASSERT_TRUE(relay.waitListening());
    {
        TunnelClient c(relay.port());
        c.sendRaw("Marivolte\r\nwpsdln\r\nstats:1\r\nx\r\n\r\n");
        ASSERT_TRUE(c.readLinkReply());
    }
    std::this_thread::sleep_for(5600ms);
    expectCleanStop(relay);
    EXPECT_TRUE(containsLines(relay.out(), {"", "Average BPS sent: # [102]", "Average BPS read: # [#]",
                                            "Current BPS sent: #", "Current BPS read: #",
                                            "Current conns/sec: #", "Total connections: #"}))
        << relay.out();
}

TEST(ProgramTest, SilentConnectionsDoNotKeepOthersOutOnceAllPendingAcceptsAreTaken) {
    RelayProcess relay;
    ASSERT_TRUE(relay.waitListening());
    std::vector<std::unique_ptr<TunnelClient>> silent;
    for (int i = 0; i < 520; ++i) silent.push_back(std::make_unique<TunnelClient>(relay.port()));
    // All 500 pending accepts hold silent connections; a real client still gets in once the
    // oldest silent ones are closed (after 10 s, checked at least every 5 s).
    TunnelClient client(relay.port());
    ASSERT_TRUE(client.connected());
    client.sendRaw(wire::greetingHead(u"wpsdln", u"late:1", u"c"));
    EXPECT_TRUE(client.readLinkReply(30s));
    EXPECT_TRUE(silent.front()->closedByPeer(1s));
    expectCleanStop(relay);
    EXPECT_NE(relay.out().find("closing stale handle\n"), std::string::npos);
}

TEST(ProgramTest, ConnectionsBeyondTheDescriptorLimitWaitAndTheDatabaseStaysReachable) {
    RelayProcess::Options o;
    o.fileLimit = 64;  // room for 32 connections beside the relay's reserve
    RelayProcess relay(o);
    ASSERT_TRUE(relay.waitListening());
    std::string conf = uniqueName("fds");
    putConference({conf, "t", "", "v", "p"});
    Member member(relay.port(), u"fds:member", u16(conf));
    // More links than descriptors: the surplus waits in the listen backlog.
    std::vector<std::unique_ptr<TunnelClient>> links;
    for (int i = 0; i < 80; ++i) {
        links.push_back(std::make_unique<TunnelClient>(relay.port()));
        links.back()->sendRaw(wire::greetingHead(u"wpsdln", u"fd:" + wire::widen(std::to_string(i)), u"c"));
    }
    int answered = 0;
    for (auto& l : links)
        if (l->readLinkReply(answered == 0 ? 5s : 200ms)) ++answered;
    EXPECT_GT(answered, 0);
    EXPECT_LT(answered, 80);
    // The worker still reaches the database while the connections use every other descriptor.
    auto reply = member.join(u16(conf), u"v", u"m");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->type, wire::downlink::JoinAccepted);
    // Once links close, the waiting ones are accepted and answered.
    for (int i = 0; i < 50; ++i) links[static_cast<std::size_t>(i)]->close();
    EXPECT_TRUE(links.back()->readLinkReply(10s));
    expectCleanStop(relay);
}

// A TCP port in front of the test database that forwards once opened, so a test can have the
// database unreachable first and reachable later at the same address.
class DatabaseGate {
public:
    explicit DatabaseGate(uint16_t port) : port_(port) {}
    ~DatabaseGate() {
        stop_ = true;
        if (listen_ >= 0) shutdown(listen_, SHUT_RDWR);
        if (acceptor_.joinable()) acceptor_.join();
        for (auto& t : pipes_) t.join();
        if (listen_ >= 0) close(listen_);
    }
    bool open() {
        listen_ = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port_);
        if (bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listen_, 16) != 0) return false;
        acceptor_ = std::thread([this] {
            while (!stop_) {
                pollfd p{listen_, POLLIN, 0};
                if (poll(&p, 1, 100) <= 0) continue;
                int client = accept(listen_, nullptr, nullptr);
                if (client < 0) continue;
                pipes_.emplace_back([this, client] { forward(client); });
            }
        });
        return true;
    }

private:
    void forward(int client) {
        int db = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(databasePort());
        if (connect(db, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            pollfd p[2] = {{client, POLLIN, 0}, {db, POLLIN, 0}};
            char buf[16384];
            while (!stop_) {
                if (poll(p, 2, 100) < 0) break;
                bool done = false;
                for (int i = 0; i < 2 && !done; ++i) {
                    if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                    ssize_t n = read(p[i].fd, buf, sizeof buf);
                    if (n <= 0 || write(p[1 - i].fd, buf, static_cast<std::size_t>(n)) != n) done = true;
                }
                if (done) break;
            }
        }
        close(db);
        close(client);
    }

    uint16_t port_;
    int listen_ = -1;
    std::atomic<bool> stop_{false};
    std::thread acceptor_;
    std::vector<std::thread> pipes_;  // used by the acceptor thread only, joined after it
};

TEST(ProgramTest, ADatabaseThatIsDownRefusesJoinsAndIsTriedAgainAtTheNextJoin) {
    const uint16_t gatePort = freePort();
    RelayProcess::Options o;
    o.dbPort = gatePort;  // nothing listens there yet
    RelayProcess relay(o);
    ASSERT_TRUE(relay.waitListening());
    std::string conf = uniqueName("down");
    putConference({conf, "up again", "", "v", "p"});

    Member a(relay.port(), u"down:1", u16(conf));
    auto refused = a.join(u16(conf), u"v", u"a");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->type, dl::JoinRefused);
    EXPECT_EQ(refused->utf8(), "<M reason=\"Conference doesn&apos;t exist.\"/>\n");
    // Everything else still works: keep-alives, and the refused client keeps its links.
    a.up.sendRaw(std::string(5, '\0'));
    EXPECT_EQ(a.up.readExactly(5), std::string(5, '\0'));

    DatabaseGate gate(gatePort);
    ASSERT_TRUE(gate.open());
    auto accepted = a.join(u16(conf), u"v", u"a");
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->type, dl::JoinAccepted);
    EXPECT_EQ(accepted->utf8(), "<M sver=\"2.0\" topic=\"up again\" homepage=\"\" role=\"viewer\"/>\n");
    expectCleanStop(relay);
    EXPECT_NE(relay.err().find("Could not open database: "), std::string::npos) << relay.err();
}

}  // namespace
}  // namespace relaytest
