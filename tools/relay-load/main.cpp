// relay-load: drives a relay on 127.0.0.1 with C conferences of M members (two links each,
// greeting heads, real joins), S speakers per conference sending 136-byte audio frames every
// 80 ms, optional chat, and optionally one presenter per conference sending frames (8192
// bytes by default) at a byte rate or at full speed (as fast as the slowest reader takes
// them). It measures delivered frames per second and delivery latency (p50/p99/max), and the
// relay's CPU time and memory from /proc. It can start the relay itself in a temporary folder.
//
// Modes beside the steady load: a join storm (every member connects, then all join at once;
// admitted, refused, unanswered and the time until the last one is in), a slow reader (one
// member per conference never reads; whether the relay disconnects it and how much its memory
// grows meanwhile), and the same full-speed fan-out through Redis pub/sub or NATS core
// publish/subscribe (one publisher and M - 1 subscribers per channel) with the same client
// code, for comparison.
//
// Every binary frame carries its send time, so latency is measured end to end through the
// relay. The members are spread over --threads threads, each serving its conferences with its
// own epoll: sends are scheduled on a timer heap (no scan of all members per pass), frames
// are written from one reused buffer straight to the socket and parsed where they were read,
// so the tool spends a few system calls per frame and allocates nothing per frame.
#include <arpa/inet.h>
#include <fcntl.h>
#include <mysql.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <queue>
#include <string>
#include <thread>
#include <vector>

#include "wire/ControlMessages.h"
#include "wire/FrameTypes.h"
#include "wire/RequestHead.h"
#include "wire/TunnelFrame.h"
#include "wire/Utf.h"
#include "version/Version.h"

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
    std::size_t frameSize = 8192;  // presenter frames: payload bytes after the address
    int window = 32;               // full speed: frames ahead of the slowest reader
    int durationS = 10, warmupS = 2;
    int threads = 1;
    bool joinStorm = false;
    bool slowReader = false;
    std::string redis;             // redis-server program: compare with Redis pub/sub
    std::string nats;              // nats-server program: compare with NATS core pub/sub
    std::string attack;            // "flood", "halfopen" or "partial" beside the load
    int attackCount = 0;
    uint16_t port = 0;             // 0: start the relay given by --relay
    std::string relay;
    uint16_t dbPort = 7781;
    std::string prefix = "load";
    bool keepFolder = false;       // leave the program's folder (and its log) behind
};

constexpr std::size_t kAudioPayload = 136;   // 2 address bytes and a 134-byte GSM packet
constexpr uint8_t kAudioType = wire::binary::Audio, kShareType = wire::binary::ShareMiddle;

struct Member;

struct Link {
    int fd = -1;
    std::string in;          // received, not yet parsed (a partial frame)
    std::string out;         // queued, not yet written
    bool replied = false;    // the 102-byte reply head has been read (Redis: subscribed)
    bool armed = false;      // EPOLLOUT is watched
    bool reading = true;     // EPOLLIN is watched
    Member* member = nullptr;
    bool down = false;
};

struct Member {
    int conference = 0, index = 0;
    std::u16string id;
    Link down, up;
    bool joined = false, refused = false, historySeen = false, lost = false, slow = false;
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
    uint64_t admitted = 0, refused = 0, slowLeft = 0;
    int64_t lastJoinNs = 0;
    std::vector<uint32_t> latencyUs, chatLatencyUs;
};

// What the threads share: the phases, the measuring window and, per member (conference x
// members + index), the last presenter frame it read and whether it is out of the race (lost
// or a slow reader), so that a presenter can pace itself by readers served by other threads.
struct Shared {
    Shared(int threads, std::size_t members)
        : phase(threads), seen(members), out(members), presenterWake(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
    ~Shared() {
        if (presenterWake >= 0) close(presenterWake);
    }
    std::barrier<> phase;
    std::vector<std::atomic<uint64_t>> seen;
    std::vector<std::atomic<bool>> out;
    // A presenter whose window is full waits for its readers; a thread that read presenter
    // frames wakes it (readers of one conference may be served by other threads).
    int presenterWake = -1;
    std::atomic<bool> presenterWaiting{false};
    std::atomic<bool> measuring{false};
    std::atomic<bool> failed{false};
    int64_t start = 0, measureStart = 0, end = 0, stormStart = 0;
};

class Worker {
public:
    // Serves members firstIndex .. firstIndex + indexCount - 1 of conferences firstConf ..
    // firstConf + confCount - 1 (one conference may be split over several workers).
    Worker(const Options& o, Shared& shared, uint16_t port, int firstConf, int confCount, int firstIndex,
           int indexCount)
        : o_(o), shared_(shared), port_(port), firstConf_(firstConf), confCount_(confCount),
          firstIndex_(firstIndex), indexCount_(indexCount) {}
    ~Worker() {
        for (auto& m : members_)
            for (Link* l : {&m->down, &m->up})
                if (l->fd >= 0) close(l->fd);
        if (ep_ >= 0) close(ep_);
    }
    void run();
    Stats stats;

private:
    bool redis() const { return !o_.redis.empty(); }
    bool nats() const { return !o_.nats.empty(); }
    // A publish/subscribe peer stands in for the relay (one publisher, the others subscribe).
    bool peer() const { return redis() || nats(); }
    void parseNats(Link& l);
    bool connectLink(Link& l);
    void queue(Link& l, std::span<const uint8_t> bytes);
    void queue(Link& l, std::string_view bytes) { queue(l, wire::asBytes(bytes)); }
    void flush(Link& l);
    void onReadable(Link& l);
    void onFrame(Member& m, uint8_t type, std::span<const uint8_t> payload);
    void onData(Member& m, uint8_t type, std::span<const uint8_t> payload);
    void poll(int timeoutMs);
    void tick(int64_t now);
    void setInterest(Link& l);
    void parse(Link& l, const char* data, std::size_t size);
    void sendData(Member& m, uint8_t type, std::size_t dataSize, uint64_t seq);
    void sendJoin(Member& m);
    std::u16string cname(int c) const { return wire::widen(o_.prefix + "-" + std::to_string(c)); }

    const Options& o_;
    Shared& shared_;
    uint16_t port_;
    int firstConf_, confCount_, firstIndex_, indexCount_;
    std::size_t gid(const Member& m) const {
        return static_cast<std::size_t>(m.conference) * static_cast<std::size_t>(o_.members) +
               static_cast<std::size_t>(m.index);
    }
    int ep_ = -1;
    std::vector<std::unique_ptr<Member>> members_;
    std::vector<Conference> confs_;
    int answered_ = 0, joinsSent_ = 0;
    uint64_t sharesRead_ = 0;
    std::vector<uint8_t> scratch_;
    std::string frameOut_;  // the frame being sent, reused
    // Speakers' next sends, earliest first.
    using Due = std::pair<int64_t, Member*>;
    std::priority_queue<Due, std::vector<Due>, std::greater<Due>> speakers_;
};

bool Worker::connectLink(Link& l) {
    l.fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port_);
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
    Member& m = *l.member;
    if (nats()) {
        // Core NATS text protocol; the PONG to the PING after SUB says the subscription is in.
        queue(l, "CONNECT {\"verbose\":false,\"pedantic\":false}\r\n");
        if (l.down && m.index != 0) {
            std::string ch = o_.prefix + "-" + std::to_string(m.conference);
            queue(l, "SUB " + ch + " 1\r\nPING\r\n");
        } else {
            l.replied = true;
        }
        return true;
    }
    if (redis()) {
        if (l.down && m.index != 0) {  // the publisher subscribes to nothing
            std::string ch = o_.prefix + "-" + std::to_string(m.conference);
            queue(l, "*2\r\n$9\r\nSUBSCRIBE\r\n$" + std::to_string(ch.size()) + "\r\n" + ch + "\r\n");
        } else {
            l.replied = true;
        }
        return true;
    }
    queue(l, wire::greetingHead(l.down ? u"wpsdln" : u"wpsuln", m.id, cname(m.conference)));
    return true;
}

void Worker::queue(Link& l, std::span<const uint8_t> bytes) {
    if (l.fd < 0) return;
    std::size_t done = 0;
    if (l.out.empty()) {
        // Straight from the caller's buffer; only what the socket does not take is copied.
        ssize_t n = send(l.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) done = static_cast<std::size_t>(n);
        if (done == bytes.size()) return;
    }
    l.out.append(reinterpret_cast<const char*>(bytes.data()) + done, bytes.size() - done);
    setInterest(l);
}

void Worker::setInterest(Link& l) {
    bool reads = !(l.member->slow && l.member->historySeen);
    bool armed = !l.out.empty();
    if (reads == l.reading && armed == l.armed) return;
    l.reading = reads;
    l.armed = armed;
    epoll_event ev{};
    ev.events = (reads ? static_cast<uint32_t>(EPOLLIN) : 0u) | (armed ? static_cast<uint32_t>(EPOLLOUT) : 0u);
    ev.data.ptr = &l;
    epoll_ctl(ep_, EPOLL_CTL_MOD, l.fd, &ev);
}

void Worker::flush(Link& l) {
    std::size_t done = 0;
    while (done < l.out.size() && l.fd >= 0) {
        ssize_t n = send(l.fd, l.out.data() + done, l.out.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    l.out.erase(0, done);
    if (l.fd >= 0) setInterest(l);
}

void Worker::sendData(Member& m, uint8_t type, std::size_t dataSize, uint64_t seq) {
    // The frame is built in place in one reused buffer; only the send time and the sequence
    // number change from frame to frame.
    dataSize = std::max<std::size_t>(dataSize, 16);
    std::string& f = frameOut_;
    f.clear();
    std::size_t body;
    if (nats()) {
        // PUB subject size, then the payload: the frame's whole payload, address included.
        std::string ch = o_.prefix + "-" + std::to_string(m.conference);
        f += "PUB " + ch + " " + std::to_string(dataSize + 2) + "\r\n";
        f += static_cast<char>(type);  // stands in for the address bytes
        f += '\0';
        body = f.size();
        f.resize(body + dataSize, '\x42');
        f += "\r\n";
    } else if (redis()) {
        // PUBLISH channel payload; the payload is the frame's whole payload, address included.
        std::string ch = o_.prefix + "-" + std::to_string(m.conference);
        f += "*3\r\n$7\r\nPUBLISH\r\n$" + std::to_string(ch.size()) + "\r\n" + ch + "\r\n$" +
             std::to_string(dataSize + 2) + "\r\n";
        f += static_cast<char>(type);  // stands in for the address bytes
        f += '\0';
        body = f.size();
        f.resize(body + dataSize, '\x42');
        f += "\r\n";
    } else {
        f.resize(7);
        f[0] = static_cast<char>(type);
        wire::writeUint32(reinterpret_cast<uint8_t*>(f.data()) + 1, static_cast<uint32_t>(dataSize + 2));
        f[5] = f[6] = 0;  // to every other member
        body = 7;
        f.resize(body + dataSize, '\x42');
    }
    int64_t t = nowNs();
    std::memcpy(f.data() + body, &t, 8);
    std::memcpy(f.data() + body + 8, &seq, 8);
    queue(m.up, std::string_view(f));
}

void Worker::sendJoin(Member& m) {
    bool presenter = o_.presenter && m.index == 0;
    queue(m.up, wire::encodeFrame(wire::uplink::JoinRequest,
                                  wire::buildJoinRequest({cname(m.conference), presenter ? u"p" : u"v", m.id, u"2.0"})));
}

void Worker::onData(Member& m, uint8_t type, std::span<const uint8_t> payload) {
    if (payload.size() < 2 + 16) return;
    int64_t sent;
    uint64_t seq;
    std::memcpy(&sent, payload.data() + 2, 8);
    std::memcpy(&seq, payload.data() + 10, 8);
    if (type == kShareType) {
        ++sharesRead_;
        m.lastShareSeq = seq;
        shared_.seen[gid(m)].store(seq, std::memory_order_relaxed);
    }
    if (shared_.measuring) {
        stats.framesDelivered++;
        stats.bytesDelivered += payload.size() + 5;
        stats.latencyUs.push_back(static_cast<uint32_t>(std::max<int64_t>(0, nowNs() - sent) / 1000));
    }
}

void Worker::onFrame(Member& m, uint8_t type, std::span<const uint8_t> payload) {
    if (wire::frameKind(type) == wire::FrameKind::Binary) {
        onData(m, type, payload);
        return;
    }
    switch (type) {
        case wire::downlink::JoinAccepted:
            m.joined = true;
            ++stats.admitted;
            ++answered_;
            break;
        case wire::downlink::JoinRefused:
            if (!o_.joinStorm)
                std::fprintf(stderr, "relay-load: join refused: %s\n",
                             wire::utf16ToUtf8(wire::readReason(wire::utf16leToText(payload))).c_str());
            m.refused = true;
            ++stats.refused;
            ++answered_;
            break;
        case wire::downlink::ChatHistory:
            if (!m.historySeen) stats.lastJoinNs = std::max(stats.lastJoinNs, nowNs());
            m.historySeen = true;
            if (m.slow) flush(m.down);  // from here on it reads nothing
            break;
        case wire::downlink::ChatMessage:
            if (shared_.measuring) {
                stats.chatsDelivered++;
                // The line carries its send time.
                std::string msg = wire::utf16ToUtf8(wire::readChatMessage(wire::utf16leToText(payload)).msg);
                if (msg.rfind("t=", 0) == 0) {
                    int64_t sent = std::atoll(msg.c_str() + 2);
                    stats.chatLatencyUs.push_back(static_cast<uint32_t>(std::max<int64_t>(0, nowNs() - sent) / 1000));
                }
            }
            break;
        case wire::downlink::ParticipantLeft: {
            // A slow reader's departure: the relay disconnected it.
            std::u16string id = wire::readParticipantLeft(wire::utf16leToText(payload));
            if (m.index != 0 || !o_.slowReader) break;  // counted once per conference
            if (id == wire::widen(std::to_string(m.conference) + "." + std::to_string(o_.members - 1) + ":127.0.0.1"))
                ++stats.slowLeft;
            break;
        }
        default:
            break;
    }
}

void Worker::onReadable(Link& l) {
    static thread_local std::vector<char> buf(256 * 1024);
    for (int i = 0; i < 4 && l.fd >= 0; ++i) {
        ssize_t n = recv(l.fd, buf.data(), buf.size(), MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            if (!l.member->lost) stats.lostLinks++;
            l.member->lost = true;
            shared_.out[gid(*l.member)] = true;
            epoll_ctl(ep_, EPOLL_CTL_DEL, l.fd, nullptr);
            close(l.fd);
            l.fd = -1;
            return;
        }
        if (n < 0) break;
        parse(l, buf.data(), static_cast<std::size_t>(n));
        if (static_cast<std::size_t>(n) < buf.size()) break;
    }
}

void Worker::parse(Link& l, const char* data, std::size_t size) {
    // Whole tunnel frames are taken where they were read; only a partial one is kept.
    if (!peer() && l.replied && l.in.empty()) {
        std::size_t pos = 0;
        while (size - pos >= 5) {
            auto* p = reinterpret_cast<const uint8_t*>(data) + pos;
            uint32_t len = wire::readUint32(p + 1);
            if (size - pos < 5 + std::size_t{len}) break;
            if (l.down) onFrame(*l.member, p[0], std::span<const uint8_t>(p + 5, len));
            pos += 5 + len;
        }
        l.in.assign(data + pos, size - pos);
        return;
    }
    l.in.append(data, size);
    std::size_t pos = 0;
    if (nats()) {
        parseNats(l);
        return;
    }
    if (redis() && !l.down) {
        l.in.clear();  // the publisher's replies (subscriber counts)
        return;
    }
    if (redis()) {
        // RESP: the subscription's reply, then "message" pushes of three bulk strings.
        while (pos < l.in.size() && l.in[pos] == '*') {
            std::size_t p = pos, count = 0;
            std::vector<std::string_view> parts;
            std::size_t eol = l.in.find("\r\n", p);
            if (eol == std::string::npos) break;
            count = std::strtoul(l.in.c_str() + p + 1, nullptr, 10);
            p = eol + 2;
            bool complete = true;
            for (std::size_t k = 0; k < count; ++k) {
                eol = l.in.find("\r\n", p);
                if (eol == std::string::npos) { complete = false; break; }
                if (l.in[p] == ':') {
                    parts.emplace_back(l.in.data() + p + 1, eol - p - 1);
                    p = eol + 2;
                    continue;
                }
                std::size_t len = std::strtoul(l.in.c_str() + p + 1, nullptr, 10);
                if (l.in.size() < eol + 2 + len + 2) { complete = false; break; }
                parts.emplace_back(l.in.data() + eol + 2, len);
                p = eol + 2 + len + 2;
            }
            if (!complete) break;
            if (!parts.empty() && parts[0] == "subscribe") l.replied = true;
            if (parts.size() == 3 && parts[0] == "message") {
                auto bytes = wire::asBytes(parts[2]);
                onData(*l.member, bytes[0], bytes);
            }
            pos = p;
        }
        l.in.erase(0, pos);
        return;
    }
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

void Worker::parseNats(Link& l) {
    // Control lines end with CR LF; a MSG line is followed by its payload and CR LF.
    std::size_t pos = 0;
    for (;;) {
        std::size_t eol = l.in.find("\r\n", pos);
        if (eol == std::string::npos) break;
        std::string_view line(l.in.data() + pos, eol - pos);
        if (line.starts_with("MSG ")) {
            std::size_t space = line.rfind(' ');
            std::size_t len = std::strtoul(std::string(line.substr(space + 1)).c_str(), nullptr, 10);
            if (l.in.size() < eol + 2 + len + 2) break;
            auto bytes = wire::asBytes(std::string_view(l.in.data() + eol + 2, len));
            if (l.down && !bytes.empty()) onData(*l.member, bytes[0], bytes);
            pos = eol + 2 + len + 2;
            continue;
        }
        if (line == "PING") queue(l, "PONG\r\n");
        else if (line == "PONG") l.replied = true;
        else if (line.starts_with("-ERR")) std::fprintf(stderr, "relay-load: nats: %.*s\n", int(line.size()), line.data());
        pos = eol + 2;
    }
    l.in.erase(0, pos);
}

void Worker::poll(int timeoutMs) {
    epoll_event events[512];
    int n = epoll_wait(ep_, events, 512, timeoutMs);
    uint64_t shareSeen = sharesRead_;
    for (int i = 0; i < n; ++i) {
        auto* l = static_cast<Link*>(events[i].data.ptr);
        if (!l) {  // the presenter's wake-up
            uint64_t v;
            [[maybe_unused]] ssize_t r = read(shared_.presenterWake, &v, sizeof v);
            continue;
        }
        if (l->fd < 0) continue;
        if (events[i].events & EPOLLOUT) flush(*l);
        if (l->fd >= 0 && (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR))) onReadable(*l);
    }
    if (sharesRead_ != shareSeen && shared_.presenterWaiting.load(std::memory_order_relaxed) &&
        shared_.presenterWaiting.exchange(false)) {
        uint64_t one = 1;
        [[maybe_unused]] ssize_t w = write(shared_.presenterWake, &one, sizeof one);
    }
}

void Worker::tick(int64_t now) {
    while (!speakers_.empty() && speakers_.top().first <= now) {
        Member* m = speakers_.top().second;
        speakers_.pop();
        if (m->lost) continue;
        m->nextSendNs += 80'000'000;
        speakers_.emplace(m->nextSendNs, m);
        if (m->up.out.size() < (1 << 20)) sendData(*m, kAudioType, kAudioPayload - 2, 0);
    }
    if (o_.chatIntervalMs == 0 && !o_.presenter && !peer()) return;
    for (auto& c : confs_) {
        if (o_.chatIntervalMs > 0 && now >= c.nextChatNs && !c.members.empty() && firstIndex_ == 0) {
            c.nextChatNs += int64_t{o_.chatIntervalMs} * 1'000'000;
            Member* m = c.members.back();
            queue(m->up, wire::encodeFrame(wire::uplink::ChatMessage,
                                           wire::buildChatMessage({m->id, wire::widen("t=" + std::to_string(nowNs()))})));
        }
        if (c.presenter && !c.presenter->lost) {
            if (o_.presenterRate > 0) {
                while (now >= c.nextShareNs && c.presenter->up.out.size() < (1 << 20)) {
                    c.nextShareNs += static_cast<int64_t>(1e9 * double(o_.frameSize) / double(o_.presenterRate));
                    sendData(*c.presenter, kShareType, o_.frameSize, ++c.shareSent);
                }
            } else {
                // Full speed: stay at most `window` frames ahead of the slowest reader (a slow
                // reader that never reads is not waited for).
                uint64_t slowest = UINT64_MAX;
                const std::size_t base = gid(*c.presenter);
                for (int i = 1; i < o_.members; ++i)
                    if (!shared_.out[base + static_cast<std::size_t>(i)].load(std::memory_order_relaxed))
                        slowest = std::min(slowest, shared_.seen[base + static_cast<std::size_t>(i)].load(std::memory_order_relaxed));
                if (slowest == UINT64_MAX) slowest = c.shareSent;
                while (c.shareSent < slowest + static_cast<uint64_t>(o_.window) &&
                       c.presenter->up.out.size() < (256 << 10))
                    sendData(*c.presenter, kShareType, o_.frameSize, ++c.shareSent);
                if (c.shareSent >= slowest + static_cast<uint64_t>(o_.window)) shared_.presenterWaiting = true;
            }
        }
    }
}

void Worker::run() {
    ep_ = epoll_create1(EPOLL_CLOEXEC);
    if (firstIndex_ == 0 && firstConf_ == 0 && shared_.presenterWake >= 0) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.ptr = nullptr;
        epoll_ctl(ep_, EPOLL_CTL_ADD, shared_.presenterWake, &ev);
    }
    confs_.resize(static_cast<std::size_t>(confCount_));
    const int total = confCount_ * indexCount_;
    // Connect in batches (downlinks first, each uplink once its downlink is answered, so that
    // it finds its record); without a storm, join as we go with at most 50 joins outstanding.
    constexpr int kBatch = 64;
    for (int first = 0; first < total && !shared_.failed; first += kBatch) {
        std::vector<Member*> batch;
        for (int k = first; k < std::min(total, first + kBatch); ++k) {
            int c = k / indexCount_, i = firstIndex_ + k % indexCount_;
            auto m = std::make_unique<Member>();
            m->conference = firstConf_ + c;
            m->index = i;
            m->down.member = m->up.member = m.get();
            m->down.down = true;
            m->slow = o_.slowReader && i == o_.members - 1;
            if (m->slow) shared_.out[gid(*m)] = true;
            m->id = wire::widen(std::to_string(m->conference) + "." + std::to_string(i) + ":127.0.0.1");
            if ((o_.presenter || peer()) && i == 0) confs_[static_cast<std::size_t>(c)].presenter = m.get();
            confs_[static_cast<std::size_t>(c)].members.push_back(m.get());
            batch.push_back(m.get());
            members_.push_back(std::move(m));
            if (!connectLink(batch.back()->down)) {
                shared_.failed = true;
                break;
            }
        }
        for (Member* m : batch) {
            while (!shared_.failed && !m->down.replied && !m->lost) poll(100);
            if (shared_.failed || !connectLink(m->up)) {
                shared_.failed = true;
                break;
            }
            if (!peer() && !o_.joinStorm) {
                while (joinsSent_ - answered_ >= 50) poll(100);
                sendJoin(*m);
                ++joinsSent_;
            }
            poll(0);
        }
    }
    shared_.phase.arrive_and_wait();  // everyone connected
    if (o_.joinStorm && !shared_.failed) {
        // Every uplink's JoinRequest in one go, then wait for all answers.
        for (auto& m : members_) sendJoin(*m);
        int64_t deadline = nowNs() + 60'000'000'000;
        while (answered_ < total && nowNs() < deadline) poll(100);
        shared_.phase.arrive_and_wait();
        return;
    }
    if (!peer()) {
        int64_t t0 = nowNs();
        int seen = 0;
        while (!shared_.failed) {
            seen = 0;
            for (auto& m : members_) seen += m->historySeen || m->refused;
            if (seen >= total || nowNs() - t0 > 600'000'000'000) break;
            poll(200);
        }
        for (auto& c : confs_)
            if (c.presenter)
                queue(c.presenter->up, wire::encodeFrame(wire::uplink::PresentRequest,
                                                         wire::buildInfoMessage(wire::kPresentRequest)));
    } else {
        for (;;) {
            bool all = true;
            for (auto& m : members_) all = all && (m->index == 0 || m->down.replied);
            if (all) break;
            poll(100);
        }
    }
    shared_.phase.arrive_and_wait();  // everyone joined; the main thread sets the window
    shared_.phase.arrive_and_wait();
    for (std::size_t i = 0; i < members_.size(); ++i)
        members_[i]->nextSendNs = shared_.start + static_cast<int64_t>(i % 80) * 1'000'000;
    // The first `speakers` members speak, after the presenter if there is one.
    const int firstSpeaker = (o_.presenter || peer()) ? 1 : 0;
    for (auto& c : confs_) {
        c.nextShareNs = c.nextChatNs = shared_.start;
        for (Member* m : c.members)
            if (m->index >= firstSpeaker && m->index < firstSpeaker + o_.speakers) speakers_.emplace(m->nextSendNs, m);
    }
    stats.latencyUs.reserve(1 << 20);
    for (;;) {
        int64_t now = nowNs();
        if (now >= shared_.end) break;
        tick(now);
        // Sleep until the next send is due (at most 1 ms), or a frame arrives.
        int64_t wait = speakers_.empty() ? 1'000'000 : std::clamp<int64_t>(speakers_.top().first - nowNs(), 0, 1'000'000);
        poll(wait > 0 ? 1 : 0);
    }
}

// Attacks beside the load, from their own thread until `stop`:
//   flood     one pair of links sends JoinRequests for a conference that does not exist, over
//             and over, reconnecting whenever the relay closes them;
//   halfopen  N connections that send half a head and stall, reopened when closed;
//   partial   N uplinks that each hold an unfinished 64 KiB frame (60 000 bytes sent).
struct Attack {
    uint64_t cycles = 0;  // flood: refusals seen; halfopen: reopened connections
    int open = 0;
};

int dial(uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    timeval tv{1, 0};
    if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
}

bool sendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void runAttack(const Options& o, uint16_t port, std::atomic<bool>& stop, Attack& out) {
    if (o.attack == "flood") {
        std::string joins;
        wire::Bytes one = wire::encodeFrame(wire::uplink::JoinRequest,
                                            wire::buildJoinRequest({u"no such conference", u"x", u"flooder", u"2.0"}));
        for (int i = 0; i < 100; ++i) joins.append(wire::asChars(one));
        for (uint64_t k = 0; !stop; ++k) {
            std::u16string id = wire::widen("flood" + std::to_string(k) + ":127.0.0.1");
            int down = dial(port), up = dial(port);
            char buf[4096];
            if (down >= 0 && up >= 0 && sendAll(down, wire::greetingHead(u"wpsdln", id, u"x")) &&
                recv(down, buf, 102, MSG_WAITALL) == 102 && sendAll(up, wire::greetingHead(u"wpsuln", id, u"x"))) {
                out.open = 2;
                // Joins until the relay closes the links.
                while (!stop && sendAll(up, joins)) {
                    ssize_t n = recv(down, buf, sizeof buf, MSG_DONTWAIT);
                    if (n == 0) break;
                    if (n > 0) ++out.cycles;
                    usleep(1000);
                }
            }
            if (down >= 0) close(down);
            if (up >= 0) close(up);
        }
        return;
    }
    std::vector<int> fds;
    auto open = [&](int i) {
        int fd = dial(port);
        if (fd < 0) return fd;
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        if (o.attack == "halfopen") {
            sendAll(fd, "Marivolte\r\nwps");
        } else {
            std::string head = wire::greetingHead(u"wpsuln", wire::widen("partial" + std::to_string(i)), u"x");
            std::string frame(5, '\0');
            frame[0] = 99;
            wire::writeUint32(reinterpret_cast<uint8_t*>(frame.data()) + 1, 64 * 1024);
            sendAll(fd, head + frame + std::string(60000, 'x'));
        }
        return fd;
    };
    for (int i = 0; i < o.attackCount && !stop; ++i) {
        int fd = open(i);
        if (fd < 0) break;
        fds.push_back(fd);
    }
    out.open = static_cast<int>(fds.size());
    while (!stop) {
        usleep(200000);
        if (o.attack != "halfopen") continue;
        for (std::size_t i = 0; i < fds.size() && !stop; ++i) {
            char b[256];
            ssize_t n = recv(fds[i], b, sizeof b, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
                close(fds[i]);
                fds[i] = open(static_cast<int>(i));
                ++out.cycles;
                if (fds[i] < 0) fds[i] = dial(port);
            }
        }
    }
    for (int fd : fds)
        if (fd >= 0) close(fd);
}

struct ProcSample {
    double cpuS = 0;
    long hwmKb = 0, rssKb = 0;
    // Times a thread of the program went to sleep and was woken, summed over its threads: each
    // hand-over of work from one thread to a sleeping other costs one.
    long long wakeups = 0;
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
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream ts(task.path() / "status");
        while (std::getline(ts, line))
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) s.wakeups += std::atoll(line.c_str() + 24);
    }
    return s;
}

// CPU time of this process, all threads.
double selfCpuS() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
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
    bool ok = true;
    for (int first = 0; first < o.conferences && ok; first += 1000) {
        std::string sql = "REPLACE INTO conference (NAME, TOPIC, HOMEPAGE, PASSWORD, PPASSWORD) VALUES ";
        for (int i = first; i < std::min(o.conferences, first + 1000); ++i)
        {
            if (i > first) sql += ',';
            sql += "('" + o.prefix + "-" + std::to_string(i) + "','load','','v','p')";
        }
        ok = mysql_query(m, sql.c_str()) == 0;
    }
    if (!ok) std::fprintf(stderr, "relay-load: database: %s\n", mysql_error(m));
    mysql_close(m);
    return ok;
}

pid_t startProgram(const Options& o, uint16_t port, std::filesystem::path& dir) {
    const bool redis = !o.redis.empty(), nats = !o.nats.empty();
    const std::string program = redis ? o.redis : nats ? o.nats : std::filesystem::absolute(o.relay).string();
    char tmpl[] = "/tmp/relay-load-XXXXXX";
    dir = mkdtemp(tmpl);
    std::ofstream(dir / "servercfg.xml") << "<SERVER><confAddr>127.0.0.1</confAddr><confPort>" << port
                                         << "</confPort></SERVER>\n";
    std::ofstream(dir / "dbcfg.xml") << "<DB><server>127.0.0.1</server><port>" << o.dbPort << "</port></DB>\n";
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(126);
        int out = open("program.log", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(out, 2);
        if (nats) {
            std::string p = std::to_string(port);
            execlp(program.c_str(), "nats-server", "-a", "127.0.0.1", "-p", p.c_str(), static_cast<char*>(nullptr));
        } else if (redis) {
            std::string p = std::to_string(port);
            execlp(program.c_str(), "redis-server", "--port", p.c_str(), "--bind", "127.0.0.1", "--save", "",
                   "--appendonly", "no", "--client-output-buffer-limit", "pubsub", "0", "0", "0",
                   static_cast<char*>(nullptr));
        } else {
            execl(program.c_str(), "QvnServerWin", static_cast<char*>(nullptr));
        }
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

bool gKeepFolder = false;

void stopProgram(pid_t pid, const std::filesystem::path& dir) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 500; ++i) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
            pid = -1;
            break;
        }
        usleep(10000);
    }
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    if (gKeepFolder) {
        std::printf("program folder kept: %s (log in program.log)\n", dir.c_str());
        return;
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

int runLoad(const Options& o) {
    rlimit lim{};
    getrlimit(RLIMIT_NOFILE, &lim);
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);
    signal(SIGPIPE, SIG_IGN);
    // With a pub/sub peer (Redis or NATS) there is no relay and no conference table.
    const bool redis = !o.redis.empty() || !o.nats.empty();
    const char* peerName = !o.redis.empty() ? "redis" : "nats";
    if (!redis && !putConferences(o)) return 1;

    uint16_t port = o.port;
    pid_t program = -1;
    std::filesystem::path dir;
    if (!port) {
        port = freePort();
        program = startProgram(o, port, dir);
        bool up = false;
        for (int i = 0; i < 400 && !up; ++i) {
            int fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(port);
            up = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
            close(fd);
            if (!up) usleep(25000);
        }
        if (!up) {
            std::fprintf(stderr, "relay-load: the program did not start listening\n");
            stopProgram(program, dir);
            return 1;
        }
    }

    // Conferences are spread over the threads; a single conference has its members split
    // over them instead, so that one thread does not read for all of its readers.
    const bool split = o.conferences == 1 && o.threads > 1;
    const int threads = split ? std::min(o.threads, o.members) : std::max(1, std::min(o.threads, o.conferences));
    Shared shared(threads + 1, static_cast<std::size_t>(o.conferences) * static_cast<std::size_t>(o.members));
    std::vector<std::unique_ptr<Worker>> workers;
    for (int t = 0, first = 0; t < threads; ++t) {
        const int parts = split ? o.members : o.conferences;
        int count = parts / threads + (t < parts % threads ? 1 : 0);
        if (split) workers.push_back(std::make_unique<Worker>(o, shared, port, 0, 1, first, count));
        else workers.push_back(std::make_unique<Worker>(o, shared, port, first, count, 0, o.members));
        first += count;
    }
    std::vector<std::thread> running;
    int64_t t0 = nowNs();
    for (auto& w : workers) running.emplace_back([&w] { w->run(); });
    shared.phase.arrive_and_wait();  // connected
    const int total = o.conferences * o.members;
    if (o.joinStorm) {
        int64_t stormStart = nowNs();
        ProcSample before = sample(program);
        shared.phase.arrive_and_wait();  // answered or timed out
        for (auto& t : running) t.join();
        ProcSample after = sample(program);
        uint64_t admitted = 0, refused = 0;
        int64_t last = stormStart;
        for (auto& w : workers) {
            admitted += w->stats.admitted;
            refused += w->stats.refused;
            last = std::max(last, w->stats.lastJoinNs);
        }
        std::printf("join storm: %d members (%d conferences x %d) joined at once\n", total, o.conferences, o.members);
        std::printf("admitted %" PRIu64 ", refused %" PRIu64 ", unanswered %" PRIu64 "; last one in after %.2f s\n",
                    admitted, refused, static_cast<uint64_t>(total) - admitted - refused, double(last - stormStart) / 1e9);
        if (program > 0)
            std::printf("relay CPU %.2f s during the storm; peak RSS %.1f MB\n", after.cpuS - before.cpuS,
                        double(after.hwmKb) / 1024.0);
        stopProgram(program, dir);
        return 0;
    }
    shared.phase.arrive_and_wait();  // joined
    double joinS = double(nowNs() - t0) / 1e9;
    shared.start = nowNs();
    shared.measureStart = shared.start + int64_t{o.warmupS} * 1'000'000'000;
    shared.end = shared.measureStart + int64_t{o.durationS} * 1'000'000'000;
    std::atomic<bool> stopAttack{false};
    Attack attack;
    std::thread attacker;
    if (!o.attack.empty()) attacker = std::thread([&] { runAttack(o, port, stopAttack, attack); });
    ProcSample atStart = sample(program);
    shared.phase.arrive_and_wait();  // go
    ProcSample before{};
    while (nowNs() < shared.measureStart) usleep(1000);
    before = sample(program);
    double selfBefore = selfCpuS();
    shared.measuring = true;
    while (nowNs() < shared.end) usleep(1000);
    shared.measuring = false;
    ProcSample after = sample(program);
    double selfCpu = selfCpuS() - selfBefore;
    stopAttack = true;
    for (auto& t : running) t.join();
    if (attacker.joinable()) attacker.join();
    double seconds = o.durationS;

    Stats all;
    for (auto& w : workers) {
        all.framesDelivered += w->stats.framesDelivered;
        all.bytesDelivered += w->stats.bytesDelivered;
        all.chatsDelivered += w->stats.chatsDelivered;
        all.lostLinks += w->stats.lostLinks;
        all.admitted += w->stats.admitted;
        all.slowLeft += w->stats.slowLeft;
        all.latencyUs.insert(all.latencyUs.end(), w->stats.latencyUs.begin(), w->stats.latencyUs.end());
        all.chatLatencyUs.insert(all.chatLatencyUs.end(), w->stats.chatLatencyUs.begin(), w->stats.chatLatencyUs.end());
    }
    std::sort(all.chatLatencyUs.begin(), all.chatLatencyUs.end());
    auto& lat = all.latencyUs;
    std::sort(lat.begin(), lat.end());
    auto pct = [&](double p) -> double {
        if (lat.empty()) return 0;
        return lat[std::min(lat.size() - 1, static_cast<std::size_t>(p * double(lat.size())))] / 1000.0;
    };
    std::printf("%s: %d %s x %d members, speakers %d, chat %s, presenter %s (%zu-byte frames), %d threads\n",
                redis ? (std::string(peerName) + " pub/sub").c_str() : "relay", o.conferences,
                redis ? "channels" : "conferences", o.members,
                redis ? 0 : o.speakers,
                o.chatIntervalMs ? (std::to_string(o.chatIntervalMs) + " ms").c_str() : "off",
                !(o.presenter || redis) ? "off"
                : o.presenterRate      ? (std::to_string(o.presenterRate) + " B/s").c_str()
                                       : "full speed",
                o.frameSize + 2, threads);
    if (!redis)
        std::printf("joined %" PRIu64 " of %d in %.1f s; lost links %" PRIu64 "\n", all.admitted, total, joinS,
                    all.lostLinks);
    if (o.slowReader)
        std::printf("slow readers disconnected by the relay: %" PRIu64 " of %d\n", all.slowLeft, o.conferences);
    std::printf("delivered %.0f frames/s, %.1f MB/s, chat %.0f/s over %.0f s\n",
                double(all.framesDelivered) / seconds, double(all.bytesDelivered) / seconds / 1e6,
                double(all.chatsDelivered) / seconds, seconds);
    std::printf("latency ms: p50 %.2f p99 %.2f max %.2f\n", pct(0.50), pct(0.99),
                lat.empty() ? 0.0 : lat.back() / 1000.0);
    if (!all.chatLatencyUs.empty()) {
        auto& c = all.chatLatencyUs;
        auto at = [&](double p) { return c[std::min(c.size() - 1, static_cast<std::size_t>(p * double(c.size())))] / 1000.0; };
        std::printf("chat latency ms: p50 %.2f p99 %.2f max %.2f (%zu lines)\n", at(0.5), at(0.99), c.back() / 1000.0,
                    c.size());
    }
    if (!o.attack.empty())
        std::printf("attack %s: %d connections held, %" PRIu64 " %s\n", o.attack.c_str(), attack.open, attack.cycles,
                    o.attack == "flood" ? "answers read by the flooder" : "reopened after the relay closed them");
    std::printf("load tool CPU %.2f s in %.0f s (%.0f%% of one core over %d threads)\n", selfCpu, seconds,
                100.0 * selfCpu / seconds, threads);
    if (program > 0) {
        double cpu = after.cpuS - before.cpuS;
        std::printf("%s CPU %.2f s in %.0f s (%.0f%% of one core, %.2f us per delivered frame); RSS %.1f MB at "
                    "start, peak %.1f MB, %.1f MB at end\n",
                    redis ? peerName : "relay", cpu, seconds, 100.0 * cpu / seconds,
                    all.framesDelivered ? 1e6 * cpu / double(all.framesDelivered) : 0.0,
                    double(atStart.rssKb) / 1024.0, double(after.hwmKb) / 1024.0, double(after.rssKb) / 1024.0);
        const long long wakeups = after.wakeups - before.wakeups;
        std::printf("%s thread wake-ups %lld (%.2f per delivered frame, %.2f per chat line delivered)\n",
                    redis ? peerName : "relay", wakeups,
                    all.framesDelivered ? double(wakeups) / double(all.framesDelivered) : 0.0,
                    all.chatsDelivered ? double(wakeups) / double(all.chatsDelivered) : 0.0);
    }
    stopProgram(program, dir);
    return 0;
}

void usage(std::FILE* out) {
    std::fprintf(out,
        "Usage: relay-load (--relay PROGRAM | --port PORT | --redis PROGRAM | --nats PROGRAM) [options]\n"
        "  --conferences C      conferences (default 1)\n"
        "  --members M          members per conference (default 10)\n"
        "  --speakers S         speakers per conference, 136-byte audio every 80 ms (default 1)\n"
        "  --chat MS            one chat line per conference every MS ms (default off)\n"
        "  --presenter RATE     one presenter per conference sending frames at RATE bytes/s;\n"
        "                       0 means full speed (paced by the slowest reader)\n"
        "  --frame-size N       presenter frame size in bytes, address included (default 8194)\n"
        "  --window N           full speed: frames ahead of the slowest reader (default 32)\n"
        "  --threads N          client threads (default 1)\n"
        "  --join-storm         connect every member, then send all joins at once and report\n"
        "                       admitted, refused, unanswered and the time until the last is in\n"
        "  --slow-reader        the last member of each conference never reads after its join\n"
        "  --attack KIND        beside the load: flood (joins for a missing conference, over and\n"
        "                       over), halfopen (N half heads) or partial (N unfinished 64 KiB frames)\n"
        "  --attack-count N     connections of halfopen and partial (default 1000)\n"
        "  --redis PROGRAM      start redis-server and run the presenter's full-speed fan-out\n"
        "                       through pub/sub instead (one publisher, M - 1 subscribers per channel)\n"
        "  --nats PROGRAM       the same with nats-server (core publish/subscribe, text protocol)\n"
        "  --duration S         measured seconds (default 10), after --warmup S (default 2)\n"
        "  --db-port P          conference database port (default 7781); rows are written as root\n"
        "  --prefix NAME        conference names NAME-0, NAME-1, ... (default load)\n"
        "  --keep-folder        leave the started program's folder and log behind\n"
        "Targets 127.0.0.1 only. With --relay, --redis or --nats the program is started in a temporary\n"
        "folder and its CPU time and memory are reported.\n");
}

int number(const char* text, const char* option, long low = 0, long high = 100'000'000) {
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (!*text || *end || v < low || v > high) {
        std::fprintf(stderr, "relay-load: %s needs a number from %ld to %ld, not \"%s\"\n", option, low, high, text);
        usage(stderr);
        std::exit(2);
    }
    return static_cast<int>(v);
}

}  // namespace

int main(int argc, char** argv) {
    if (marivolte::versionRequested(argc, argv, "relay-load")) return 0;
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&]() -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "relay-load: %s needs a value\n", a.c_str());
                usage(stderr);
                std::exit(2);
            }
            return argv[++i];
        };
        auto num = [&] { return number(next(), a.c_str()); };
        auto port = [&] { return static_cast<uint16_t>(number(next(), a.c_str(), 1, 65535)); };
        if (a == "--help" || a == "-h") {
            usage(stdout);
            return 0;
        } else if (a == "--relay") o.relay = next();
        else if (a == "--redis") o.redis = next();
        else if (a == "--nats") o.nats = next();
        else if (a == "--port") o.port = port();
        else if (a == "--conferences") o.conferences = std::max(1, num());
        else if (a == "--members") o.members = std::max(2, num());
        else if (a == "--speakers") o.speakers = num();
        else if (a == "--chat") o.chatIntervalMs = num();
        else if (a == "--presenter") {
            o.presenter = true;
            o.presenterRate = num();
        } else if (a == "--frame-size") o.frameSize = static_cast<std::size_t>(std::max(18, num()) - 2);
        else if (a == "--window") o.window = std::max(1, num());
        else if (a == "--threads") o.threads = std::max(1, num());
        else if (a == "--join-storm") o.joinStorm = true;
        else if (a == "--slow-reader") o.slowReader = true;
        else if (a == "--attack") {
            o.attack = next();
            if (o.attack != "flood" && o.attack != "halfopen" && o.attack != "partial") {
                std::fprintf(stderr, "relay-load: unknown attack %s\n", o.attack.c_str());
                usage(stderr);
                return 2;
            }
            if (o.attackCount == 0) o.attackCount = 1000;
        } else if (a == "--attack-count") o.attackCount = num();
        else if (a == "--duration") o.durationS = std::max(1, num());
        else if (a == "--warmup") o.warmupS = num();
        else if (a == "--db-port") o.dbPort = port();
        else if (a == "--prefix") o.prefix = next();
        else if (a == "--keep-folder") gKeepFolder = true;
        else {
            std::fprintf(stderr, "relay-load: unknown option %s\n", a.c_str());
            usage(stderr);
            return 2;
        }
    }
    if (o.port == 0 && o.relay.empty() && o.redis.empty() && o.nats.empty()) {
        std::fprintf(stderr, "relay-load: give --relay PROGRAM, --port PORT, --redis PROGRAM or --nats PROGRAM\n");
        usage(stderr);
        return 2;
    }
    if (!o.redis.empty() && !o.nats.empty()) {
        std::fprintf(stderr, "relay-load: --redis and --nats exclude each other\n");
        usage(stderr);
        return 2;
    }
    if (!o.redis.empty() || !o.nats.empty()) o.speakers = 0;
    return runLoad(o);
}
