/*
 * Tests proxy discovery: parsing the kernel's TCP table text, picking the connection that appeared
 * between two snapshots, and finding the proxy named by the proxy environment variables. A live
 * loopback listener stands in as the proxy so that discovery can observe a connection to it.
 * EnvGuard restores every variable it touched when a test ends.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "client/session/ProxyDiscovery.h"

using namespace session;

TEST(ProxyDiscovery, ParsesIpv4Ipv6AndMappedRowsOfTheTcpTable) {
    const char* text =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 0100007F:1E64 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 1\n"
        "   1: 0100007F:A0B2 0202A8C0:0CEA 01 00000000:00000000 00:00000000 00000000     0        0 2\n"
        "   2: 00000000000000000000000001000000:1F90 0000000000000000FFFF00000100007F:C350 01 0 0 0\n"
        "   3: 00000000000000000000000001000000:1F91 B80D0120000000000000000001000000:0050 01 0 0 0\n"
        "   4: nonsense\n";
    const auto rows = parseTcpTable(text);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].localAddress, "127.0.0.1");
    EXPECT_EQ(rows[0].localPort, 7780);
    EXPECT_EQ(rows[1].remoteAddress, "192.168.2.2");
    EXPECT_EQ(rows[1].remotePort, 3306);
    EXPECT_EQ(rows[2].localAddress, "::1");
    // A 32-digit address ending in FFFF then 0100007F is IPv4-mapped and is reported in dotted
    // IPv4 form.
    EXPECT_EQ(rows[2].remoteAddress, "127.0.0.1");  // IPv4-mapped
    EXPECT_EQ(rows[2].remotePort, 50000);
    EXPECT_EQ(rows[3].remoteAddress, "2001:db8::1");
}

TEST(ProxyDiscovery, TheNewConnectionIsOursWhenOurPortIsKnown) {
    const std::vector<TcpRow> before = {{"127.0.0.1", 1000, "127.0.0.1", 80}};
    const std::vector<TcpRow> after = {{"127.0.0.1", 1000, "127.0.0.1", 80},
                                       {"127.0.0.1", 2000, "10.0.0.1", 443},
                                       {"127.0.0.1", 3000, "127.0.0.1", 3128}};
    // With a known local port, only a new row on that port counts. An unknown port gives none, and
    // identical snapshots give none too.
    EXPECT_EQ(newConnection(before, after, 3000)->remotePort, 3128);
    EXPECT_EQ(newConnection(before, after, 0)->localPort, 2000);  // first new row
    EXPECT_FALSE(newConnection(before, after, 4000));
    EXPECT_FALSE(newConnection(after, after, 0));
    EXPECT_EQ(newConnection({}, after, 0)->localPort, 1000);  // an empty first snapshot: all new
    // Our ephemeral port already used towards another peer (or lingering in TIME_WAIT).
    const std::vector<TcpRow> reused = {{"127.0.0.1", 3000, "127.0.0.1", 7780}};
    std::vector<TcpRow> later = reused;
    later.push_back({"127.0.0.1", 3000, "127.0.0.1", 3128});
    // Rows are compared whole, so an earlier row with the same local port but another peer does
    // not hide the new one.
    EXPECT_EQ(newConnection(reused, later, 3000)->remotePort, 3128);
}

namespace {

// Saves each variable's previous value before changing it. The destructor restores in reverse
// order, so a variable set twice ends at the value it had first.
struct EnvGuard {
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    void set(const char* name, const char* value) {
        const char* old = std::getenv(name);
        saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        // A null value means the variable is removed rather than set.
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    }
    ~EnvGuard() {
        for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
            if (it->second) setenv(it->first.c_str(), it->second->c_str(), 1);
            else unsetenv(it->first.c_str());
        }
    }
};

// Both spellings of every proxy variable, including the exclusions, are cleared so the machine's
// own settings cannot reach the test.
void clearProxyEnvironment(EnvGuard& env) {
    for (const char* n : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                          "no_proxy", "NO_PROXY"})
        env.set(n, nullptr);
}

}  // namespace

TEST(ProxyDiscovery, AMachineWithoutProxyEndsWithNoneQuickly) {
    EnvGuard env;
    clearProxyEnvironment(env);
    // With no proxy configured, discovery yields an empty host and port 0, and systemProxyFor
    // yields an empty string.
    const ProxyEndpoint p = discoverProxy(u"127.0.0.1:7780");
    EXPECT_EQ(p.host, u"");
    EXPECT_EQ(p.port, 0);
    EXPECT_EQ(systemProxyFor("http://127.0.0.1:7780/wpsdln/test/dummy"), "");
}

// A listening socket plays the proxy: discovery must see the connection made to it.
TEST(ProxyDiscovery, FindsTheProxyTheSystemSettingsNameThroughTheTcpTable) {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // sin_port is zero from value-initialisation, so the kernel picks a free port, which
    // getsockname reads back.
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    socklen_t len = sizeof a;
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    const uint16_t port = ntohs(a.sin_port);

    EnvGuard env;
    clearProxyEnvironment(env);
    const std::string proxy = "http://127.0.0.1:" + std::to_string(port);
    env.set("http_proxy", proxy.c_str());
    // systemProxyFor returns the http_proxy value exactly as set.
    EXPECT_EQ(systemProxyFor("http://127.0.0.1:7780/wpsdln/test/dummy"), proxy);
    const ProxyEndpoint p = discoverProxy(u"127.0.0.1:7780");  // same host as the proxy, other port
    EXPECT_EQ(p.host, u"127.0.0.1");
    EXPECT_EQ(p.port, port);
    // The listener stays open until discovery has run, so the connection to it can appear in the
    // TCP table.
    close(listener);
}
