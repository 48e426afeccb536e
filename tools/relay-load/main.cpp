// relay-load: drives a relay on 127.0.0.1 with C conferences of M members (two links each,
// greeting heads, real joins), S speakers per conference sending 136-byte audio frames every
// 80 ms, optional chat, and optionally one presenter per conference sending 8192-byte sharing
// frames at a byte rate or at full speed (as fast as the slowest viewer takes them). It measures
// delivered frames per second and delivery latency (p50/p99/max), and the relay's CPU time and
// peak memory from /proc. It can start the relay itself in a temporary folder.
//
// Every binary frame carries its send time, so latency is measured end to end through the relay.
// One thread, one epoll; the tool's own cost shares the machine with the relay.
#include <arpa/inet.h>
#include <fcntl.h>
#include <mysql.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "wire/ControlMessages.h"
#include "wire/RequestHead.h"
#include "wire/TunnelFrame.h"
#include "wire/Utf.h"

namespace {

int64_t nowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

struct Options {
    int conferences = 1, members = 10, speakers = 1;
    int chatIntervalMs = 0;        // 0: no chat
    bool presenter = false;
    int64_t presenterRate = 0;     // bytes per second; 0 with presenter: full speed
    int window = 32;               // full speed: frames ahead of the slowest viewer
    int durationS = 10, warmupS = 2;
    uint16_t port = 0;             // 0: start the relay given by --relay
    std::string relay;
    uint16_t dbPort = 7781;
    std::string prefix = "load";
};

constexpr std::size_t kAudioPayload = 136;   // 2 address bytes and a 134-byte GSM packet
constexpr std::size_t kShareData = 8192;     // one sharing chunk
constexpr uint8_t kAudioType = 206, kShareType = 196;

struct Link {
    int fd = -1;
    std::string in;          // received, not yet parsed
    std::string out;         // queued, not yet written
    bool replied = false;    // the 102-byte reply head has been read
    struct Member* member = nullptr;
    bool down = false;
};

struct Member {
    int conference = 0, index = 0;
    Link down, up;
    bool joined = false, historySeen = false, lost = false;
    uint16_t number = 0;
    int64_t nextSendNs = 0;  // speakers
    uint64_t lastShareSeq = 0;
};

struct Conference {
    std::vector<Member*> members;
    Member* presenter = nullptr;
    uint64_t shareSent = 0;
    int64_t nextShareNs = 0, nextChatNs = 0;
};

struct Stats {
    uint64_t framesDelivered = 0, bytesDelivered = 0, chatsDelivered = 0, lostLinks = 0;
    std::vector<uint32_t> latencyUs;
};

class Load {
public:
    explicit Load(Options o) : o_(std::move(o)) {}
    int run();

private:
    bool connectLink(Link& l, uint16_t port, std::u16string_view word, std::u16string_view id,
                     std::u16string_view conf);
    void queue(Link& l, std::span<const uint8_t> bytes);
    void queue(Link& l, std::string_view bytes) { queue(l, wire::asBytes(bytes)); }
    void flush(Link& l);
    void onReadable(Link& l);
    void onFrame(Member& m, uint8_t type, std::span<const uint8_t> payload);
    void poll(int timeoutMs);
    void tick(int64_t now);
    void sendBinary(Member& m, uint8_t type, std::size_t dataSize, uint64_t seq);

    Options o_;
    int ep_ = -1;
    std::vector<std::unique_ptr<Member>> members_;
    std::vector<Conference> confs_;
    Stats stats_;
    bool measuring_ = false;
    int joinsOutstanding_ = 0, joinedCount_ = 0, historyCount_ = 0;
    std::vector<uint8_t> scratch_;
};

bool Load::connectLink(Link& l, uint16_t port, std::u16string_view word, std::u16string_view id,
                       std::u16string_view conf) {
    l.fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (l.fd < 0 || connect(l.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        std::fprintf(stderr, "relay-load: connect failed: %s\n", std::strerror(errno));
        return false;
    }
    int one = 1;
    setsockopt(l.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    fcntl(l.fd, F_SETFL, fcntl(l.fd, F_GETFL) | O_NONBLOCK);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.ptr = &l;
    epoll_ctl(ep_, EPOLL_CTL_ADD, l.fd, &ev);
    queue(l, wire::greetingHead(word, id, conf));
    return true;
}

void Load::queue(Link& l, std::span<const uint8_t> bytes) {
    if (l.fd < 0) return;
    bool wasEmpty = l.out.empty();
    l.out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (wasEmpty) flush(l);
}

void Load::flush(Link& l) {
    while (!l.out.empty() && l.fd >= 0) {
        ssize_t n = send(l.fd, l.out.data(), l.out.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) break;
            return;
        }
        l.out.erase(0, static_cast<std::size_t>(n));
    }
    epoll_event ev{};
    ev.events = EPOLLIN | (l.out.empty() ? 0u : static_cast<uint32_t>(EPOLLOUT));
    ev.data.ptr = &l;
    epoll_ctl(ep_, EPOLL_CTL_MOD, l.fd, &ev);
}

void Load::sendBinary(Member& m, uint8_t type, std::size_t dataSize, uint64_t seq) {
    scratch_.assign(dataSize, 0x42);
    int64_t t = nowNs();
    std::memcpy(scratch_.data(), &t, 8);
    std::memcpy(scratch_.data() + 8, &seq, 8);
    queue(m.up, wire::encodeBinaryFrame(type, 0, scratch_));
}

void Load::onFrame(Member& m, uint8_t type, std::span<const uint8_t> payload) {
    if (type >= 128) {
        if (payload.size() < 2 + 16) return;
        int64_t sent;
        uint64_t seq;
        std::memcpy(&sent, payload.data() + 2, 8);
        std::memcpy(&seq, payload.data() + 10, 8);
        if (type == kShareType) m.lastShareSeq = seq;
        if (measuring_) {
            stats_.framesDelivered++;
            stats_.bytesDelivered += payload.size() + 5;
            stats_.latencyUs.push_back(static_cast<uint32_t>(std::max<int64_t>(0, nowNs() - sent) / 1000));
        }
        return;
    }
    switch (type) {
        case wire::downlink::JoinAccepted:
            m.joined = true;
            ++joinedCount_;
            --joinsOutstanding_;
            break;
        case wire::downlink::JoinRefused:
            std::fprintf(stderr, "relay-load: join refused: %s\n",
                         wire::utf16ToUtf8(wire::readReason(wire::utf16leToText(payload))).c_str());
            --joinsOutstanding_;
            break;
        case wire::downlink::ParticipantList: {
            auto list = wire::readParticipantList(wire::utf16leToText(payload));
            if (!list.empty()) m.number = static_cast<uint16_t>(std::stoi(wire::utf16ToUtf8(list.back().tmpid)));
            break;
        }
        case wire::downlink::ChatHistory:
            if (!m.historySeen) ++historyCount_;
            m.historySeen = true;
            break;
        case wire::downlink::ChatMessage:
            if (measuring_) stats_.chatsDelivered++;
            break;
        default:
            break;
    }
}

void Load::onReadable(Link& l) {
    char buf[65536];
    for (int i = 0; i < 4; ++i) {
        ssize_t n = recv(l.fd, buf, sizeof buf, 0);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            if (!l.member->lost) stats_.lostLinks++;
            l.member->lost = true;
            epoll_ctl(ep_, EPOLL_CTL_DEL, l.fd, nullptr);
            close(l.fd);
            l.fd = -1;
            return;
        }
        if (n < 0) break;
        l.in.append(buf, static_cast<std::size_t>(n));
        if (static_cast<std::size_t>(n) < sizeof buf) break;
    }
    std::size_t pos = 0;
    if (!l.replied) {
        if (l.in.size() < wire::kLinkReply.size()) return;
        l.replied = true;
        pos = wire::kLinkReply.size();
    }
    while (l.in.size() - pos >= 5) {
        auto* p = reinterpret_cast<const uint8_t*>(l.in.data()) + pos;
        uint32_t len = wire::readUint32(p + 1);
        if (l.in.size() - pos < 5 + std::size_t{len}) break;
        if (l.down) onFrame(*l.member, p[0], std::span<const uint8_t>(p + 5, len));
        pos += 5 + len;
    }
    l.in.erase(0, pos);
}

void Load::poll(int timeoutMs) {
    epoll_event events[512];
    int n = epoll_wait(ep_, events, 512, timeoutMs);
    for (int i = 0; i < n; ++i) {
        auto* l = static_cast<Link*>(events[i].data.ptr);
        if (l->fd < 0) continue;
        if (events[i].events & EPOLLOUT) flush(*l);
        if (l->fd >= 0 && (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR))) onReadable(*l);
    }
}

void Load::tick(int64_t now) {
    for (auto& c : confs_) {
        int spoken = 0;
        for (Member* m : c.members) {
            if (m == c.presenter || spoken >= o_.speakers) continue;
            ++spoken;
            if (m->lost || now < m->nextSendNs) continue;
            m->nextSendNs += 80'000'000;
            if (m->up.out.size() < (1 << 20)) sendBinary(*m, kAudioType, kAudioPayload - 2, 0);
        }
        if (o_.chatIntervalMs > 0 && now >= c.nextChatNs && !c.members.empty()) {
            c.nextChatNs += int64_t{o_.chatIntervalMs} * 1'000'000;
            Member* m = c.members.back();
            queue(m->up, wire::encodeFrame(wire::uplink::ChatMessage,
                                           wire::buildChatMessage({u"load", u"a chat line from the load tool"})));
        }
        if (c.presenter && !c.presenter->lost) {
            if (o_.presenterRate > 0) {
                while (now >= c.nextShareNs && c.presenter->up.out.size() < (1 << 20)) {
                    c.nextShareNs += static_cast<int64_t>(1e9 * double(kShareData) / double(o_.presenterRate));
                    sendBinary(*c.presenter, kShareType, kShareData, ++c.shareSent);
                }
            } else {
                // Full speed: stay at most `window` frames ahead of the slowest viewer.
                uint64_t slowest = UINT64_MAX;
                for (Member* m : c.members)
                    if (m != c.presenter && !m->lost) slowest = std::min(slowest, m->lastShareSeq);
                if (slowest == UINT64_MAX) slowest = c.shareSent;
                while (c.shareSent < slowest + static_cast<uint64_t>(o_.window) &&
                       c.presenter->up.out.size() < (256 << 10))
                    sendBinary(*c.presenter, kShareType, kShareData, ++c.shareSent);
            }
        }
    }
}

struct ProcSample {
    double cpuS = 0;
    long hwmKb = 0, rssKb = 0;
};

ProcSample sample(pid_t pid) {
    ProcSample s;
    if (pid <= 0) return s;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    std::size_t close = line.rfind(')');
    if (close != std::string::npos) {
        std::vector<std::string> f;
        std::string tok;
        for (char ch : line.substr(close + 2)) {
            if (ch == ' ') {
                f.push_back(tok);
                tok.clear();
            } else {
                tok += ch;
            }
        }
        if (f.size() > 13) s.cpuS = double(std::stoll(f[11]) + std::stoll(f[12])) / double(sysconf(_SC_CLK_TCK));
    }
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) s.hwmKb = std::atol(line.c_str() + 6);
        if (line.rfind("VmRSS:", 0) == 0) s.rssKb = std::atol(line.c_str() + 6);
    }
    return s;
}

bool putConferences(const Options& o) {
    MYSQL* m = mysql_init(nullptr);
    unsigned int protocol = MYSQL_PROTOCOL_TCP;
    mysql_optionsv(m, MYSQL_OPT_PROTOCOL, &protocol);
    if (!mysql_real_connect(m, "127.0.0.1", "root", "", "qvvms", o.dbPort, nullptr, 0)) {
        std::fprintf(stderr, "relay-load: database: %s\n", mysql_error(m));
        mysql_close(m);
        return false;
    }
    std::string sql = "REPLACE INTO conference (NAME, TOPIC, HOMEPAGE, PASSWORD, PPASSWORD) VALUES ";
    for (int i = 0; i < o.conferences; ++i)
        sql += (i ? "," : "") + ("('" + o.prefix + "-" + std::to_string(i) + "','load','','v','p')");
    bool ok = mysql_query(m, sql.c_str()) == 0;
    if (!ok) std::fprintf(stderr, "relay-load: database: %s\n", mysql_error(m));
    mysql_close(m);
    return ok;
}

pid_t startRelay(const Options& o, uint16_t port, std::filesystem::path& dir) {
    const std::string program = std::filesystem::absolute(o.relay).string();
    char tmpl[] = "/tmp/relay-load-XXXXXX";
    dir = mkdtemp(tmpl);
    std::ofstream(dir / "servercfg.xml") << "<SERVER><confAddr>127.0.0.1</confAddr><confPort>" << port
                                         << "</confPort></SERVER>\n";
    std::ofstream(dir / "dbcfg.xml") << "<DB><server>127.0.0.1</server><port>" << o.dbPort << "</port></DB>\n";
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(126);
        int out = open("relay.log", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(out, 2);
        execl(program.c_str(), "QvnServerWin", static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

uint16_t freePort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

int Load::run() {
    rlimit lim{};
    getrlimit(RLIMIT_NOFILE, &lim);
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);
    signal(SIGPIPE, SIG_IGN);
    ep_ = epoll_create1(EPOLL_CLOEXEC);
    if (!putConferences(o_)) return 1;

    uint16_t port = o_.port;
    pid_t relay = -1;
    std::filesystem::path dir;
    if (!port) {
        if (o_.relay.empty()) {
            std::fprintf(stderr, "relay-load: give --port of a running relay or --relay PROGRAM\n");
            return 2;
        }
        port = freePort();
        relay = startRelay(o_, port, dir);
        for (int i = 0; i < 200; ++i) {
            int fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(port);
            bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
            close(fd);
            if (ok) break;
            usleep(25000);
        }
    }

    // Connect and join, keeping at most 50 joins outstanding (the relay queues 100 requests).
    confs_.resize(static_cast<std::size_t>(o_.conferences));
    int64_t t0 = nowNs();
    for (int c = 0; c < o_.conferences; ++c) {
        std::u16string cname = wire::widen(o_.prefix + "-" + std::to_string(c));
        for (int i = 0; i < o_.members; ++i) {
            auto m = std::make_unique<Member>();
            m->conference = c;
            m->index = i;
            m->down.member = m->up.member = m.get();
            m->down.down = true;
            std::u16string id = wire::widen(std::to_string(c) + "." + std::to_string(i) + ":127.0.0.1");
            if (!connectLink(m->down, port, u"wpsdln", id, cname)) return 1;
            while (!m->down.replied && !m->lost) poll(100);
            if (!connectLink(m->up, port, u"wpsuln", id, cname)) return 1;
            while (joinsOutstanding_ >= 50) poll(100);
            bool presenter = o_.presenter && i == 0;
            queue(m->up, wire::encodeFrame(wire::uplink::JoinRequest,
                                           wire::buildJoinRequest({cname, presenter ? u"p" : u"v",
                                                                   id, u"2.0"})));
            ++joinsOutstanding_;
            if (presenter) confs_[c].presenter = m.get();
            confs_[c].members.push_back(m.get());
            members_.push_back(std::move(m));
            poll(0);
        }
    }
    const int total = o_.conferences * o_.members;
    while (historyCount_ < total) {
        int64_t before = historyCount_;
        poll(1000);
        if (historyCount_ == before && nowNs() - t0 > 600'000'000'000) break;
    }
    double joinS = double(nowNs() - t0) / 1e9;
    for (auto& c : confs_)
        if (c.presenter)
            queue(c.presenter->up, wire::encodeFrame(wire::uplink::PresentRequest,
                                                     wire::buildInfoMessage(wire::kPresentRequest)));

    // Stagger the speakers over one 80 ms period.
    int64_t start = nowNs();
    for (std::size_t i = 0; i < members_.size(); ++i)
        members_[i]->nextSendNs = start + static_cast<int64_t>(i % 80) * 1'000'000;
    for (auto& c : confs_) c.nextShareNs = c.nextChatNs = start;

    int64_t measureStart = start + int64_t{o_.warmupS} * 1'000'000'000;
    int64_t end = measureStart + int64_t{o_.durationS} * 1'000'000'000;
    ProcSample before{};
    for (;;) {
        int64_t now = nowNs();
        if (!measuring_ && now >= measureStart) {
            measuring_ = true;
            before = sample(relay);
        }
        if (now >= end) break;
        tick(now);
        poll(1);
    }
    measuring_ = false;
    ProcSample after = sample(relay);
    double seconds = o_.durationS;

    auto& lat = stats_.latencyUs;
    std::sort(lat.begin(), lat.end());
    auto pct = [&](double p) -> double {
        if (lat.empty()) return 0;
        return lat[std::min(lat.size() - 1, static_cast<std::size_t>(p * double(lat.size())))] / 1000.0;
    };
    std::printf("conferences %d x members %d, speakers %d, chat %s, presenter %s\n", o_.conferences,
                o_.members, o_.speakers,
                o_.chatIntervalMs ? (std::to_string(o_.chatIntervalMs) + " ms").c_str() : "off",
                !o_.presenter ? "off"
                : o_.presenterRate ? (std::to_string(o_.presenterRate) + " B/s").c_str()
                                   : "full speed");
    std::printf("joined %d of %d in %.1f s; lost links %" PRIu64 "\n", joinedCount_, total, joinS,
                stats_.lostLinks);
    std::printf("delivered %.0f frames/s, %.1f MB/s, chat %.0f/s over %.0f s\n",
                double(stats_.framesDelivered) / seconds, double(stats_.bytesDelivered) / seconds / 1e6,
                double(stats_.chatsDelivered) / seconds, seconds);
    std::printf("latency ms: p50 %.2f p99 %.2f max %.2f\n", pct(0.50), pct(0.99),
                lat.empty() ? 0.0 : lat.back() / 1000.0);
    if (relay > 0) {
        std::printf("relay CPU %.2f s in %.0f s (%.0f%% of one core); peak RSS %.1f MB\n",
                    after.cpuS - before.cpuS, seconds, 100.0 * (after.cpuS - before.cpuS) / seconds,
                    double(after.hwmKb) / 1024.0);
        kill(relay, SIGTERM);
        int status = 0;
        waitpid(relay, &status, 0);
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    return 0;
}

void usage() {
    std::printf(
        "Usage: relay-load (--relay PROGRAM | --port PORT) [options]\n"
        "  --conferences C      conferences (default 1)\n"
        "  --members M          members per conference (default 10)\n"
        "  --speakers S         speakers per conference, 136-byte audio every 80 ms (default 1)\n"
        "  --chat MS            one chat line per conference every MS ms (default off)\n"
        "  --presenter RATE     one presenter per conference sending 8192-byte frames at RATE\n"
        "                       bytes/s; 0 means full speed (paced by the slowest viewer)\n"
        "  --window N           full speed: frames ahead of the slowest viewer (default 32)\n"
        "  --duration S         measured seconds (default 10), after --warmup S (default 2)\n"
        "  --db-port P          conference database port (default 7781); rows are written as root\n"
        "  --prefix NAME        conference names NAME-0, NAME-1, ... (default load)\n"
        "Targets 127.0.0.1 only. With --relay the program is started in a temporary folder and its\n"
        "CPU time and peak memory are reported.\n");
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&]() -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "relay-load: %s needs a value\n", a.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--help" || a == "-h") {
            usage();
            return 0;
        } else if (a == "--relay") o.relay = next();
        else if (a == "--port") o.port = static_cast<uint16_t>(std::atoi(next()));
        else if (a == "--conferences") o.conferences = std::max(1, std::atoi(next()));
        else if (a == "--members") o.members = std::max(2, std::atoi(next()));
        else if (a == "--speakers") o.speakers = std::max(0, std::atoi(next()));
        else if (a == "--chat") o.chatIntervalMs = std::max(0, std::atoi(next()));
        else if (a == "--presenter") {
            o.presenter = true;
            o.presenterRate = std::atoll(next());
        } else if (a == "--window") o.window = std::max(1, std::atoi(next()));
        else if (a == "--duration") o.durationS = std::max(1, std::atoi(next()));
        else if (a == "--warmup") o.warmupS = std::max(0, std::atoi(next()));
        else if (a == "--db-port") o.dbPort = static_cast<uint16_t>(std::atoi(next()));
        else if (a == "--prefix") o.prefix = next();
        else {
            usage();
            return 2;
        }
    }
    return Load(o).run();
}
