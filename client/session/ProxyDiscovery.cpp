/*
 * Finds the HTTP proxy that carries traffic to the relay. It asks libproxy for the system's choice
 * and, when one is named, snapshots the kernel TCP tables, opens one connection through that proxy
 * with libcurl and snapshots again. The remote end of the new row is taken as the proxy actually
 * reached. The table parsing turns the kernel's hex fields into address text and ports, and rows
 * are ordered so that snapshots can be sorted and compared as sets. Each failure yields an empty
 * endpoint rather than an error.
 */
#include "client/session/ProxyDiscovery.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netdb.h>
#include <proxy.h>

#include <algorithm>
#include <tuple>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "client/session/LinkSocket.h"
#include "client/session/Trace.h"
#include "wire/Utf.h"

namespace session {

// Compares all four fields in order; used by std::sort in readTcpTable and by std::set in
// newConnection.
bool TcpRow::operator<(const TcpRow& o) const {
    return std::tie(localAddress, localPort, remoteAddress, remotePort) <
           std::tie(o.localAddress, o.localPort, o.remoteAddress, o.remotePort);
}

namespace {

// Accepts exactly eight hex digits in either case and leaves `out` untouched on failure.
bool parseHex32(std::string_view hex, uint32_t& out) {
    if (hex.size() != 8) return false;
    uint32_t v = 0;
    for (char c : hex) {
        v <<= 4;
        if (c >= '0' && c <= '9') v |= uint32_t(c - '0');
        else if (c >= 'A' && c <= 'F') v |= uint32_t(c - 'A' + 10);
        else if (c >= 'a' && c <= 'f') v |= uint32_t(c - 'a' + 10);
        else return false;
    }
    out = v;
    return true;
}

// "0100007F:1E64": the address as the kernel prints it (its 32-bit words in host order)
// and the port in host order.
bool parseEndpoint(std::string_view text, std::string& address, uint16_t& port) {
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) return false;
    const std::string_view addr = text.substr(0, colon), portHex = text.substr(colon + 1);
    if (portHex.empty() || portHex.size() > 4) return false;
    uint32_t p = 0;
    // Left-padded to eight digits so parseHex32 can be reused: "1E64" becomes "00001E64", which is
    // port 7780.
    if (!parseHex32(std::string(8 - portHex.size(), '0') + std::string(portHex), p)) return false;
    port = static_cast<uint16_t>(p);
    char out[INET6_ADDRSTRLEN] = {};
    if (addr.size() == 8) {
        uint32_t w;
        if (!parseHex32(addr, w)) return false;
        in_addr a{};
        // Copying the parsed word back into memory restores the byte order the kernel printed
        // from. On a little-endian host, 0100007F becomes the bytes 7F 00 00 01, which is
        // 127.0.0.1.
        std::memcpy(&a.s_addr, &w, 4);
        inet_ntop(AF_INET, &a, out, sizeof out);
    } else if (addr.size() == 32) {
        in6_addr a{};
        for (int i = 0; i < 4; ++i) {
            uint32_t w;
            if (!parseHex32(addr.substr(i * 8, 8), w)) return false;
            std::memcpy(reinterpret_cast<uint8_t*>(&a) + 4 * i, &w, 4);
        }
        // An IPv4-mapped address is printed dotted, so a tcp6 row for an IPv4 peer compares equal
        // to the text from resolveIPv4.
        if (IN6_IS_ADDR_V4MAPPED(&a)) inet_ntop(AF_INET, reinterpret_cast<uint8_t*>(&a) + 12, out, sizeof out);
        else inet_ntop(AF_INET6, &a, out, sizeof out);
    } else {
        return false;
    }
    address = out;
    return true;
}

std::string resolveIPv4(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // Only the first IPv4 result is used. Any failure gives an empty string, which matches no row.
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) return {};
    char out[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr, out, sizeof out);
    freeaddrinfo(found);
    return out;
}

}  // namespace

std::vector<TcpRow> parseTcpTable(std::string_view text) {
    std::vector<TcpRow> rows;
    std::istringstream in{std::string(text)};
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote;
        // The header line's first field has no trailing colon, so it is skipped. The local and
        // remote endpoints are the second and third fields.
        if (!(fields >> slot >> local >> remote) || slot.empty() || slot.back() != ':') continue;
        TcpRow row;
        if (parseEndpoint(local, row.localAddress, row.localPort) &&
            parseEndpoint(remote, row.remoteAddress, row.remotePort))
            rows.push_back(std::move(row));
    }
    return rows;
}

std::optional<std::vector<TcpRow>> readTcpTable() {
    std::vector<TcpRow> rows;
    bool any = false;
    // One unreadable table is tolerated; none is returned only when both fail.
    for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream file(path);
        if (!file) continue;
        any = true;
        std::stringstream text;
        text << file.rdbuf();
        auto part = parseTcpTable(text.str());
        rows.insert(rows.end(), part.begin(), part.end());
    }
    if (!any) return std::nullopt;
    std::sort(rows.begin(), rows.end());
    return rows;
}

std::string systemProxyFor(const std::string& url) {
    pxProxyFactory* factory = px_proxy_factory_new();
    if (!factory) return {};
    std::string chosen;
    if (char** proxies = px_proxy_factory_get_proxies(factory, url.c_str())) {
        for (char** p = proxies; *p && chosen.empty(); ++p) {
            const std::string_view candidate(*p);
            if (candidate.starts_with("http://")) chosen = candidate;
            else if (candidate.starts_with("direct://")) break;  // the first usable answer wins
        }
        px_proxy_factory_free_proxies(proxies);
    }
    px_proxy_factory_free(factory);
    return chosen;
}

std::optional<TcpRow> newConnection(const std::vector<TcpRow>& before, const std::vector<TcpRow>& after,
                                    uint16_t localPort) {
    // A row is new when its whole address quadruple is: an ephemeral port may well be in use
    // already towards another peer, or linger in TIME_WAIT from an earlier connection.
    const std::set<TcpRow> seen(before.begin(), before.end());
    const TcpRow* first = nullptr;
    for (const auto& r : after) {
        if (seen.count(r)) continue;
        // With a known port only the matching row counts, even if other new rows come before it.
        // With port 0 the first new row in sorted order is returned.
        if (localPort != 0 && r.localPort == localPort) return r;
        if (!first) first = &r;
    }
    if (localPort != 0 || !first) return std::nullopt;
    return *first;
}

ProxyEndpoint discoverProxy(std::u16string_view server) {
    const HostPort target = splitServerAddress(server);
    const std::string host = wire::utf16ToUtf8(target.host), port = wire::utf16ToUtf8(target.port);
    const std::string url = "http://" + host + ":" + port + "/wpsdln/test/dummy";
    // A system that connects directly needs no probe; the probe would only reach the relay.
    const std::string proxy = systemProxyFor(url);
    if (proxy.empty()) return {};
    const std::string serverAddress = resolveIPv4(host);

    // This snapshot is taken before the connection exists, so the connection's row shows up as new
    // in the second one.
    const auto before = readTcpTable();
    if (!before) return {};
    CURL* curl = curl_easy_init();
    if (!curl) return {};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "QVDW");
    curl_easy_setopt(curl, CURLOPT_CONNECT_ONLY, 1L);  // the connection is all we look at
    // Ten seconds at most for the connect, the step that blocks the caller.
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, 10000L);
    // Stops libcurl from using signals for its timeouts, since this runs on whichever thread calls
    // it.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    const CURLcode rc = curl_easy_perform(curl);
    long localPort = 0;
    // Read only on success; otherwise the port stays 0 and newConnection falls back to the first
    // new row.
    if (rc == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_LOCAL_PORT, &localPort);
    const auto after = readTcpTable();  // while the connection is still open
    curl_easy_cleanup(curl);
    if (rc != CURLE_OK || !after) {
        trace(std::string("proxy discovery: ") + curl_easy_strerror(rc));
        return {};
    }
    // Matching on our own local port keeps other programs' new connections out of it.
    const auto row = newConnection(*before, *after, static_cast<uint16_t>(localPort));
    if (!row) return {};
    // A proxy on the relay's own host differs from it by port only.
    if (row->remoteAddress == serverAddress && std::to_string(row->remotePort) == port) return {};
    return {wire::widen(row->remoteAddress), row->remotePort};
}

}  // namespace session
