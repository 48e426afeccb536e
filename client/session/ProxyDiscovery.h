// Proxy discovery: which HTTP proxy, if any, this machine uses to reach the relay. The
// system's proxy settings come from libproxy (desktop settings, PAC, the environment); the
// proxy actually reached is read off the TCP table (/proc/net/tcp and tcp6) around one
// connection made by libcurl with those settings. Runs on the caller's thread (the one
// that starts the connection) and blocks it for one connect at most.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace session {

struct ProxyEndpoint {
    std::u16string host;  // dotted address; empty when none
    uint16_t port = 0;    // 0 when none
};

struct TcpRow {
    std::string localAddress;
    uint16_t localPort = 0;
    std::string remoteAddress;  // dotted IPv4 (also for IPv4-mapped IPv6), else IPv6 text
    uint16_t remotePort = 0;
    bool operator<(const TcpRow& o) const;
};

// Rows of one /proc/net/tcp or tcp6 text; lines that do not parse are skipped.
std::vector<TcpRow> parseTcpTable(std::string_view text);
// Both tables, sorted; none when neither can be read.
std::optional<std::vector<TcpRow>> readTcpTable();

// The proxy libproxy names for `url` ("http://host:port"), or empty for a direct connection.
std::string systemProxyFor(const std::string& url);

// The new connection seen between two snapshots: among the rows the first snapshot does not
// have, the one whose local port is `localPort` when that port is known (0: unknown), else
// the first.
std::optional<TcpRow> newConnection(const std::vector<TcpRow>& before, const std::vector<TcpRow>& after,
                                    uint16_t localPort);

// Proxy host and port for reaching `server` ("host[:port]"); none when the system connects
// directly or when anything fails.
struct ProxyEndpoint discoverProxy(std::u16string_view server);

}  // namespace session
