#include "relay/engine/NetServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "wire/Utf.h"

namespace QVN {

namespace {

int64_t nowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
}

// Tags that tell the engine's own descriptors from connections in epoll's data field.
char kWakeTag, kSignalTag;

bool setNonBlocking(int fd) {
    int flags = fcntl(fd, F_GETFL, 0);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

std::string peerAddress(int fd) {
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return {};
    char host[NI_MAXHOST];
    if (getnameinfo(reinterpret_cast<sockaddr*>(&a), len, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0)
        return {};
    return host;
}

// The completion loop whose thread is calling, if any.
thread_local void* tLoop = nullptr;

bool live(SocketObj* c, const ConnRef& r) { return c->generation == r.generation && c->fd >= 0; }

// Loop-only methods check in the test build that their loop's own thread runs them: a call
// from elsewhere would race the loop on state that has no lock.
#ifdef MARIVOLTE_THREAD_CHECKS
[[noreturn]] void offLoop(const char* what) {
    std::fprintf(stderr, "relay engine: %s called off its loop\n", what);
    std::abort();
}
#define ASSERT_ON_LOOP(loop) \
    do {                        \
        if (tLoop != &(loop)) offLoop(__func__); \
    } while (false)
#else
#define ASSERT_ON_LOOP(loop) \
    do {                        \
        (void)(loop);           \
    } while (false)
#endif

// Sweeps of connections in their head and of silent pending accepts.
constexpr int kSweepIntervalMs = 1000;
// Connections freed since the last trim that count as a burst worth returning memory for.
constexpr uint64_t kTrimAfterFrees = 256;

}  // namespace

void NetServer::shutdown() {
    bool running = false;
    for (auto& l : loops_) running = running || l->thread.joinable();
    if (!running) return;
    stopping_ = true;
    wakeAll();
    for (auto& l : loops_)
        if (l->thread.joinable()) l->thread.join();
    // Orderly stop: every connection still open is freed now that no loop runs, so handlers
    // and records are released as during normal operation.
    std::vector<SocketObj*> open;
    {
        locking::MutexLock g(freeSocketsMutex_);
        for (auto& s : allSockets_)
            if (s->fd >= 0 && std::find(pendingAccepts_.begin(), pendingAccepts_.end(), s.get()) == pendingAccepts_.end())
                open.push_back(s.get());
    }
    for (SocketObj* conn : open)
        if (conn->fd >= 0) freeSocketObj(conn);
}

NetServer::~NetServer() {
    shutdown();
    for (auto& l : listeners_)
        if (l.fd >= 0) close(l.fd);
    for (SocketObj* p : pendingAccepts_)
        if (p->fd >= 0) close(p->fd);
    for (int fd : {mainEpoll_, signalFd_})
        if (fd >= 0) close(fd);
    for (auto& l : loops_)
        for (int fd : {l->epoll, l->wakeFd})
            if (fd >= 0) close(fd);
}

void NetServer::blockStopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

// ---- start-up ----------------------------------------------------------------------------

int NetServer::run(HandlerFactory factory) {
    factory_ = std::move(factory);
    long page = sysconf(_SC_PAGESIZE);
    if (page <= 0) page = 4096;
    bufferSize = static_cast<uint32_t>((bufferSize + page - 1) / page * page);
    std::printf("Buffer size = %lu (page size = %lu)\n", static_cast<unsigned long>(bufferSize),
                static_cast<unsigned long>(page));

    unsigned loops = confThreads ? confThreads : std::thread::hardware_concurrency();
    loops = std::clamp(loops, 1u, 64u);
    for (unsigned i = 0; i < loops; ++i) {
        auto l = std::make_unique<Loop>();
        l->index = i;
        l->epoll = epoll_create1(EPOLL_CLOEXEC);
        l->wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (l->epoll < 0 || l->wakeFd < 0) {
            std::printf("CreateIoCompletionPort failed: %d\n", errno);
            return -1;
        }
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.ptr = &kWakeTag;
        epoll_ctl(l->epoll, EPOLL_CTL_ADD, l->wakeFd, &ev);
        loops_.push_back(std::move(l));
    }
    mainEpoll_ = epoll_create1(EPOLL_CLOEXEC);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    signalFd_ = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    if (mainEpoll_ < 0 || signalFd_ < 0) {
        std::printf("CreateIoCompletionPort failed: %d\n", errno);
        return -1;
    }
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.ptr = &kSignalTag;
    epoll_ctl(mainEpoll_, EPOLL_CTL_ADD, signalFd_, &ev);

    if (startListening() != 0) return -1;
    rlimit files{};
    long limit = getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY
                     ? static_cast<long>(files.rlim_cur) : 1L << 20;
    maxConnections_ = static_cast<int>(std::max(1L, limit - kReservedDescriptors));
    if (maxInHead == 0) maxInHead = std::max<std::size_t>(16, static_cast<std::size_t>(maxConnections_) / 4);

    try {
        for (auto& l : loops_) {
            Loop* loop = l.get();
            l->thread = std::thread([this, loop] { completionLoop(*loop); });
        }
    } catch (const std::exception&) {
        std::printf("CreatThread failed: %d\n", errno);
        return -1;
    }
    stats_.startMs = stats_.periodStartMs = nowMs();
    std::fflush(stdout);

    int64_t nextStats = nowMs() + kStatsIntervalMs;
    int64_t nextSweep = nowMs() + kSweepIntervalMs;
    int statsCount = 0;
    epoll_event events[64];
    for (;;) {
        int64_t now = nowMs();
        int64_t wakeAt = std::min(nextStats, nextSweep);
        if (acceptPausedUntil_ > now) wakeAt = std::min(wakeAt, acceptPausedUntil_);
        int timeout = static_cast<int>(std::max<int64_t>(0, wakeAt - now));
        int n = epoll_wait(mainEpoll_, events, 64, timeout);
        if (n < 0) {
            if (errno == EINTR) continue;
            std::printf("WSAWaitForMultipleEvents failed: %d\n", errno);
            std::printf("waitCount= %d\n", static_cast<int>(listeners_.size() + 2));
            return 0;
        }
        for (int i = 0; i < n; ++i) {
            void* tag = events[i].data.ptr;
            if (tag == &kSignalTag) {
                signalfd_siginfo info{};
                while (read(signalFd_, &info, sizeof info) == sizeof info) {}
                std::fflush(stdout);
                return 1;
            }
            auto* l = static_cast<Listener*>(tag);
            if (l >= listeners_.data() && l < listeners_.data() + listeners_.size()) {
                acceptBurst(*l);
                continue;
            }
            // A pending accept has its first bytes (or was closed): hand it over.
            auto* conn = static_cast<SocketObj*>(tag);
            epoll_ctl(mainEpoll_, EPOLL_CTL_DEL, conn->fd, nullptr);
            pendingAccepts_.erase(std::find(pendingAccepts_.begin(), pendingAccepts_.end(), conn));
            handOver(conn);
        }
        now = nowMs();
        if (now >= nextSweep) {
            nextSweep = now + kSweepIntervalMs;
            // A connection must bring its whole head within the head time-out, so silent ones
            // cannot hold the pending accepts (and with them every newcomer) for long.
            sweepStale(now, headTimeoutMs);
            if (freedSinceTrim_ >= kTrimAfterFrees) {
                // After a burst of closed connections, give their memory back to the system.
                freedSinceTrim_ = 0;
                malloc_trim(0);
            }
        }
        if (pendingAccepts_.size() < kMaxPendingAccepts && now >= acceptPausedUntil_)
            setListenersPaused(false);
        if (now >= nextStats) {
            nextStats = now + kStatsIntervalMs;
            printStats(now);
            if (freedSinceTrim_ > 0) {
                freedSinceTrim_ = 0;
                malloc_trim(0);
            }
            if (++statsCount >= kSweepEveryStats) {
                statsCount = 0;
                sweepStale(now, kStaleAcceptMs);
            }
            std::fflush(stdout);
        }
    }
}

int NetServer::startListening() {
    std::string addr = wire::utf16ToUtf8(bindAddress);
    // epoll keeps pointers into the listener vector: room for every address of both ports.
    listeners_.reserve(32);
    if (!listenOn(addr, wire::utf16ToUtf8(bindPort), false)) return -1;
    if (!tlsPort.empty() && tlsContext) {
        std::size_t plain = listeners_.size();
        if (!listenOn(addr, wire::utf16ToUtf8(tlsPort), true)) {
            // The plain port serves on; the TLS one is left closed.
            for (std::size_t i = plain; i < listeners_.size(); ++i) {
                epoll_ctl(mainEpoll_, EPOLL_CTL_DEL, listeners_[i].fd, nullptr);
                close(listeners_[i].fd);
            }
            listeners_.resize(plain);
            std::printf("TLS port %s not opened; serving the plain port only\n", wire::utf16ToUtf8(tlsPort).c_str());
        }
    }
    return 0;
}

bool NetServer::listenOn(const std::string& addr, const std::string& port, bool tls) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    if (addr.empty()) hints.ai_flags = AI_PASSIVE;
    std::printf("Local address: %s; Port: %s; Family: %d%s\n", addr.c_str(), port.c_str(), 0, tls ? " (TLS)" : "");
    addrinfo* list = nullptr;
    int rc = getaddrinfo(addr.empty() ? nullptr : addr.c_str(), port.c_str(), &hints, &list);
    if (rc != 0) {
        std::printf("Invalid address %s, getaddrinfo failed: %d\n", addr.c_str(), rc);
        std::printf("ResolveAddress failed to return any addresses!\n");
        return false;
    }
    std::unique_ptr<addrinfo, void (*)(addrinfo*)> guard(list, freeaddrinfo);
    std::size_t before = listeners_.size();
    for (addrinfo* a = list; a; a = a->ai_next) {
        if (listeners_.size() == listeners_.capacity()) break;  // never move what epoll points to
        char host[NI_MAXHOST], serv[NI_MAXSERV];
        if (getnameinfo(a->ai_addr, a->ai_addrlen, host, sizeof host, serv, sizeof serv,
                        NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
            std::printf("Listening address: ");
            if (std::strcmp(serv, "0") == 0) std::printf("%s", host);
            else if (a->ai_family == AF_INET) std::printf("[%s]:%s", host, serv);
            else std::printf("%s:%s", host, serv);
            std::printf("\n");
        }
        int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            std::printf("socket failed: %d\n", errno);
            return false;
        }
        int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (a->ai_family == AF_INET6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
        if (bind(fd, a->ai_addr, a->ai_addrlen) != 0) {
            std::printf("bind failed: %d\n", errno);
            close(fd);
            return false;
        }
        if (listen(fd, kListenBacklog) != 0) {
            std::printf("listen failed: %d\n", errno);
            close(fd);
            return false;
        }
        setNonBlocking(fd);
        listeners_.push_back(Listener{fd, a->ai_family, false, tls});
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.ptr = &listeners_.back();
        if (epoll_ctl(mainEpoll_, EPOLL_CTL_ADD, fd, &ev) != 0) {
            std::printf("WSAEventSelect failed: %d\n", errno);
            return false;
        }
    }
    if (listeners_.size() == before) {
        std::printf("ResolveAddress failed to return any addresses!\n");
        return false;
    }
    return true;
}

// ---- main thread: accepts, statistics, sweep ----------------------------------------------

void NetServer::setListenersPaused(bool paused) {
    for (auto& l : listeners_) {
        if (l.paused == paused) continue;
        epoll_event ev{};
        ev.events = paused ? 0u : static_cast<uint32_t>(EPOLLIN);
        ev.data.ptr = &l;
        epoll_ctl(mainEpoll_, EPOLL_CTL_MOD, l.fd, &ev);
        l.paused = paused;
    }
}

void NetServer::acceptBurst(Listener& l) {
    // Connections wait here until their first bytes arrive, as an accept that carries the
    // first data would; beyond the pending maximum they stay in the listen backlog.
    for (int i = 0; i < 100; ++i) {
        if (pendingAccepts_.size() >= kMaxPendingAccepts) {
            setListenersPaused(true);
            return;
        }
        if (openConnections_ >= maxConnections_) {
            // The rest wait in the backlog until connections close.
            setListenersPaused(true);
            acceptPausedUntil_ = nowMs() + kAcceptBackoffMs;
            return;
        }
        int fd = accept4(l.fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                // Out of descriptors or memory: the backlog stays readable, so wait a little
                // instead of spinning on the same failure.
                std::printf("Accept failed\n");
                setListenersPaused(true);
                acceptPausedUntil_ = nowMs() + kAcceptBackoffMs;
            } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED) {
                std::printf("Accept failed\n");
            }
            return;
        }
        SocketObj* conn = getSocketObj(fd, l.family);
        if (!conn) {
            close(fd);
            continue;
        }
        openConnections_++;
        conn->acceptedAtMs = nowMs();
        conn->peer = peerAddress(fd);
        conn->secure = l.tls;
        if (l.tls) {
            conn->tls = std::make_unique<TlsStream>(*tlsContext, fd);
            if (!conn->tls->valid()) {
                std::printf("TLS: cannot make a session: connection closed\n");
                conn->acceptedAtMs = 0;
                closePending(conn);
                continue;
            }
        }
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLRDHUP;
        ev.data.ptr = conn;
        if (epoll_ctl(mainEpoll_, EPOLL_CTL_ADD, fd, &ev) != 0) {
            conn->acceptedAtMs = 0;
            closePending(conn);
            continue;
        }
        pendingAccepts_.push_back(conn);
    }
}

void NetServer::handOver(SocketObj* conn) {
    stats_.connectionsTotal++;
    stats_.connectionsPeriod++;
    int one = 1;
    setsockopt(conn->fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP;
    ev.data.ptr = conn;
    locking::MutexLock g(conn->lock);
    // Heads are parsed on the loops in turn; a bound link moves to its conference's loop.
    conn->loop = nextLoop_++ % static_cast<unsigned>(loops_.size());
    if (epoll_ctl(ownerLocked(conn).epoll, EPOLL_CTL_ADD, conn->fd, &ev) != 0) {
        std::printf("CompletionThread: CreateIoCompletionPort failed: %d\n", errno);
        requestCloseLocked(conn);
    }
}

void NetServer::sweepStale(int64_t now, int64_t olderThanMs) {
    for (auto it = pendingAccepts_.begin(); it != pendingAccepts_.end();) {
        SocketObj* conn = *it;
        if (now - conn->acceptedAtMs > olderThanMs) {
            std::printf("closing stale handle\n");
            std::printf("Accept failed\n");
            it = pendingAccepts_.erase(it);
            closePending(conn);
        } else {
            ++it;
        }
    }
}

void NetServer::closePending(SocketObj* conn) {
    // Never handed to the completion thread: nothing else refers to it.
    openConnections_--;
    conn->tls.reset();
    epoll_ctl(mainEpoll_, EPOLL_CTL_DEL, conn->fd, nullptr);
    {
        locking::MutexLock g(conn->lock);
        close(conn->fd);
        conn->fd = -1;
        conn->generation++;
    }
    locking::MutexLock g(freeSocketsMutex_);
    conn->next = freeSockets_;
    freeSockets_ = conn;
}

void NetServer::printStats(int64_t now) {
    uint64_t elapsed = static_cast<uint64_t>(now - stats_.startMs) / 1000;
    if (elapsed == 0) return;
    uint64_t sent = 0, read = 0;
    for (auto& l : loops_) {
        sent += l->bytesSent.load(std::memory_order_relaxed);
        read += l->bytesRead.load(std::memory_order_relaxed);
    }
    std::printf("\n");
    std::printf("Average BPS sent: %lu [%lu]\n", static_cast<unsigned long>(sent / elapsed),
                static_cast<unsigned long>(sent));
    std::printf("Average BPS read: %lu [%lu]\n", static_cast<unsigned long>(read / elapsed),
                static_cast<unsigned long>(read));
    uint64_t period = static_cast<uint64_t>(now - stats_.periodStartMs) / 1000;
    if (period == 0) return;
    std::printf("Current BPS sent: %lu\n", static_cast<unsigned long>((sent - stats_.sentAtPeriodStart) / period));
    std::printf("Current BPS read: %lu\n", static_cast<unsigned long>((read - stats_.readAtPeriodStart) / period));
    std::printf("Current conns/sec: %lu\n", static_cast<unsigned long>(stats_.connectionsPeriod / period));
    std::printf("Total connections: %lu\n", static_cast<unsigned long>(stats_.connectionsTotal.load()));
    stats_.sentAtPeriodStart = sent;
    stats_.readAtPeriodStart = read;
    stats_.connectionsPeriod.exchange(0);
    stats_.periodStartMs = now;
}

// ---- records -----------------------------------------------------------------------------

SocketObj* NetServer::getSocketObj(int fd, int family) {
    SocketObj* conn = nullptr;
    {
        locking::MutexLock g(freeSocketsMutex_);
        if (freeSockets_) {
            conn = freeSockets_;
            freeSockets_ = conn->next;
        } else {
            allSockets_.push_back(std::make_unique<SocketObj>());
            conn = allSockets_.back().get();
        }
    }
    locking::MutexLock g(conn->lock);
    conn->fd = fd;
    conn->closing = false;
    conn->closeQueued = conn->outputArmed = conn->closeWhenDrained = false;
    conn->flushQueued = conn->readPaused = conn->drainThenClose = false;
    conn->attention = false;
    conn->loop = 0;
    conn->pendingBytes = 0;
    conn->inboxBytes = 0;
    conn->family = family;
    conn->tls.reset();
    conn->tlsWantWrite = conn->tlsAgain = conn->tlsTimed = false;
    conn->secure = false;
    conn->receiveBuffer.clear();
    conn->accountedCapacity = 0;
    conn->settled = false;
    conn->inHeadList = false;
    conn->affinity = 0;
    conn->freeAtPassEnd = false;
    conn->peer.clear();
    conn->next = nullptr;
    return conn;
}

// ---- sending (any thread) ----------------------------------------------------------------

int NetServer::postSend(const ConnRef& ref, std::span<const uint8_t> bytes) {
    if (!ref.obj || bytes.empty()) return -1;
    return postShared(ref, std::make_shared<const std::vector<uint8_t>>(bytes.begin(), bytes.end()));
}

int NetServer::postShared(const ConnRef& ref, const SharedBytes& frame) {
    SocketObj* conn = ref.obj;
    if (!conn || !frame || frame->empty()) return -1;
    OutChunk chunk{frame, nullptr, frame->data(), frame->size(), 0};
    // The owning loop appends to the queue itself; any other thread goes through the inbox.
    auto* here = static_cast<Loop*>(tLoop);
    if (here && here->index < loops_.size() && loops_[here->index].get() == here &&
        conn->generation.load(std::memory_order_relaxed) == ref.generation &&
        conn->loop.load(std::memory_order_relaxed) == here->index)
        return postOwned(*here, conn, std::move(chunk));
    locking::MutexLock g(conn->lock);
    if (!live(conn, ref) || conn->closing) return -1;
    std::size_t pinned = frame->size() + kChunkOverhead;
    if (conn->inboxBytes > 0 && conn->inboxBytes + pinned > kMaxPendingOutput) {
        // A reader that cannot keep up: disconnect it rather than drop single frames (that
        // would corrupt its byte streams) or let its queue grow.
        requestCloseLocked(conn);
        return -1;
    }
    conn->inbox.push_back(std::move(chunk));
    conn->inboxBytes += pinned;
    attentionLocked(conn);
    return 0;
}

void NetServer::attentionLocked(SocketObj* conn) {
    // One request to the owner covers every post until it takes the inbox.
    if (conn->attention.load(std::memory_order_relaxed)) return;
    conn->attention.store(true, std::memory_order_release);
    Loop& owner = ownerLocked(conn);
    {
        locking::MutexLock g(owner.crossMutex);
        owner.flushRequests.push_back(conn->ref());
    }
    wake(owner);
}

int NetServer::postOwned(Loop& loop, SocketObj* conn, OutChunk chunk) {
    ASSERT_ON_LOOP(loop);
    if (conn->closing.load(std::memory_order_relaxed) || conn->fd < 0) {
        releaseChunk(chunk);
        return -1;
    }
    // What other threads posted before comes first.
    takeInbox(loop, conn);
    std::size_t pinned = chunk.size + kChunkOverhead;
    if (conn->closing.load(std::memory_order_relaxed) ||
        (conn->pendingBytes > 0 && conn->pendingBytes + pinned > kMaxPendingOutput)) {
        // A reader that cannot keep up: disconnect it rather than drop single frames (that
        // would corrupt its byte streams) or let its queue grow.
        releaseChunk(chunk);
        locking::MutexLock g(conn->lock);
        requestCloseLocked(conn);
        return -1;
    }
    conn->sendQueue.push_back(std::move(chunk));
    conn->pendingBytes += pinned;
    // With EPOLLOUT armed the socket is full: its event writes the queue.
    if (!conn->flushQueued && !conn->outputArmed) {
        conn->flushQueued = true;
        loop.flushList.push_back(conn->ref());
    }
    return 0;
}

void NetServer::takeInbox(Loop& loop, SocketObj* conn) {
    ASSERT_ON_LOOP(loop);
    if (!conn->attention.load(std::memory_order_acquire)) return;
    std::deque<OutChunk> in;
    {
        locking::MutexLock g(conn->lock);
        in.swap(conn->inbox);
        conn->inboxBytes = 0;
        conn->attention.store(false, std::memory_order_relaxed);
        conn->drainThenClose = conn->closeWhenDrained;
    }
    for (OutChunk& chunk : in) {
        std::size_t pinned = chunk.size + kChunkOverhead;
        if (conn->closing.load(std::memory_order_relaxed)) break;
        if (conn->pendingBytes > 0 && conn->pendingBytes + pinned > kMaxPendingOutput) {
            locking::MutexLock g(conn->lock);
            requestCloseLocked(conn);
            break;
        }
        conn->sendQueue.push_back(std::move(chunk));
        conn->pendingBytes += pinned;
    }
}

void NetServer::releaseChunk(OutChunk& chunk) {
    // Loop frames are counted by the loop that owns every queue holding them.
    if (chunk.loopFrame && --chunk.loopFrame->refs == 0) delete chunk.loopFrame;
    chunk.loopFrame = nullptr;
    chunk.shared.reset();
}

// Retires the queued chunks that a write of `sent` bytes has covered, on the plain and TLS paths alike.
void NetServer::consumeSent(Loop& loop, SocketObj* conn, std::size_t sent) {
    addTo(loop.bytesSent, static_cast<uint64_t>(sent));
    while (sent > 0 && !conn->sendQueue.empty()) {
        OutChunk& c = conn->sendQueue.front();
        std::size_t take = std::min(sent, c.size - c.sent);
        c.sent += take;
        sent -= take;
        if (c.sent < c.size) break;
        conn->pendingBytes -= c.size + kChunkOverhead;
        releaseChunk(c);
        conn->sendQueue.pop_front();
    }
}

void NetServer::flushOwned(Loop& loop, SocketObj* conn) {
    ASSERT_ON_LOOP(loop);
    takeInbox(loop, conn);
    if (conn->tls) {
        flushTls(loop, conn);
        return;
    }
    while (!conn->sendQueue.empty()) {
        // Up to the system's limit of segments: a reader behind by many small frames takes
        // them in one call, as it would from one contiguous buffer.
        iovec iov[kMaxIov];
        int count = 0;
        std::size_t asked = 0;
        for (auto it = conn->sendQueue.begin(); it != conn->sendQueue.end() && count < kMaxIov; ++it) {
            iov[count].iov_base = const_cast<uint8_t*>(it->data) + it->sent;
            iov[count].iov_len = it->size - it->sent;
            asked += iov[count].iov_len;
            ++count;
        }
        msghdr msg{};
        msg.msg_iov = iov;
        msg.msg_iovlen = static_cast<std::size_t>(count);
        ssize_t n = sendmsg(conn->fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                locking::MutexLock g(conn->lock);
                requestCloseLocked(conn);
            }
            return;
        }
        consumeSent(loop, conn, static_cast<std::size_t>(n));
        if (static_cast<std::size_t>(n) < asked) return;  // the socket is full
    }
    if (conn->drainThenClose) {
        locking::MutexLock g(conn->lock);
        requestCloseLocked(conn);
    }
}

void NetServer::requestCloseLocked(SocketObj* conn) {
    conn->closing = true;
    if (conn->closeQueued) return;
    conn->closeQueued = true;
    Loop& owner = ownerLocked(conn);
    {
        locking::MutexLock g(owner.crossMutex);
        owner.closeRequests.push_back(ConnRef{conn, conn->generation});
    }
    wake(owner);
}

void NetServer::closeConnection(const ConnRef& ref) {
    if (!ref.obj) return;
    locking::MutexLock g(ref.obj->lock);
    if (!live(ref.obj, ref)) return;
    requestCloseLocked(ref.obj);
}

void NetServer::finishConnection(const ConnRef& ref) {
    if (!ref.obj) return;
    locking::MutexLock g(ref.obj->lock);
    if (!live(ref.obj, ref)) return;
    // The owner closes it once its queue and inbox are written.
    ref.obj->closeWhenDrained = true;
    attentionLocked(ref.obj);
}

void NetServer::pauseReading(const ConnRef& ref) {
    if (!ref.obj) return;
    locking::MutexLock g(ref.obj->lock);
    if (!live(ref.obj, ref) || ref.obj->readPaused) return;
    ref.obj->readPaused = true;
    if (!ref.obj->closing) setInterestLocked(ref.obj);
}

void NetServer::resumeReading(const ConnRef& ref) {
    if (!ref.obj) return;
    locking::MutexLock g(ref.obj->lock);
    if (!live(ref.obj, ref)) return;
    Loop& owner = ownerLocked(ref.obj);
    {
        locking::MutexLock c(owner.crossMutex);
        owner.resumeRequests.push_back(ref);
    }
    wake(owner);
}

void NetServer::wake(Loop& loop) {
    // One wake-up covers every request queued before the loop next drains its lists.
    if (loop.wakePending.exchange(true)) return;
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(loop.wakeFd, &one, sizeof one);
}

void NetServer::wakeAll() {
    for (auto& l : loops_) {
        uint64_t one = 1;
        [[maybe_unused]] ssize_t n = write(l->wakeFd, &one, sizeof one);
    }
}

// ---- completion loops --------------------------------------------------------------------

uint32_t NetServer::interestOf(const SocketObj* conn) {
    return (conn->readPaused ? 0u : static_cast<uint32_t>(EPOLLIN | EPOLLRDHUP)) |
           (conn->outputArmed || conn->tlsWantWrite ? static_cast<uint32_t>(EPOLLOUT) : 0u);
}

void NetServer::setInterestLocked(SocketObj* conn) {
    epoll_event ev{};
    ev.events = interestOf(conn);
    ev.data.ptr = conn;
    epoll_ctl(ownerLocked(conn).epoll, EPOLL_CTL_MOD, conn->fd, &ev);
}

void NetServer::completionLoop(Loop& loop) {
    tLoop = &loop;
    // One read takes up to 64 KiB: several sharing frames of a presenter in one system call.
    // It goes into the connection's buffer; what does not fit there lands in this spare.
    std::vector<uint8_t> spare(kReadChunk);
    loop.tlsBatch.resize(tlsContext ? kTlsBatch : 0);
    std::vector<ConnRef> again;
    epoll_event events[256];
    while (!stopping_) {
        // Bytes that OpenSSL already holds are read in this pass without waiting for events.
        int n = epoll_wait(loop.epoll, events, 256, loop.tlsAgain.empty() ? kSweepIntervalMs : 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // Tasks handed over by other threads come before what this pass reads, so a frame
        // never overtakes one handed to this loop earlier.
        runTasks(loop);
        again.swap(loop.tlsAgain);
        for (const ConnRef& r : again) {
            SocketObj* conn = r.obj;
            if (conn->generation != r.generation || conn->fd < 0) continue;
            conn->tlsAgain = false;
            if (conn->freeAtPassEnd || conn->closing || conn->readPaused || conn->loop != loop.index) continue;
            onReadable(loop, conn, spare);
        }
        again.clear();
        for (int i = 0; i < n; ++i) {
            void* tag = events[i].data.ptr;
            if (tag == &kWakeTag) {
                uint64_t v;
                [[maybe_unused]] ssize_t r = read(loop.wakeFd, &v, sizeof v);
                continue;
            }
            auto* conn = static_cast<SocketObj*>(tag);
            if (conn->freeAtPassEnd) continue;
            uint32_t e = events[i].events;
            if (conn->tls && conn->tls->handshaking()) {
                // The handshake reads and writes as the socket allows; nothing is queued yet.
                if (e & (EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) onReadable(loop, conn, spare);
                continue;
            }
            if ((e & EPOLLOUT) && conn->fd >= 0 && !conn->closing) {
                flushOwned(loop, conn);
                if (conn->sendQueue.empty() && conn->outputArmed && !conn->closing) {
                    conn->outputArmed = false;
                    setInterest(conn);
                }
            }
            if (conn->readPaused) {
                // Not read while paused; a reset or hang-up ends it at once.
                if (e & (EPOLLHUP | EPOLLERR)) markForFree(loop, conn);
                continue;
            }
            if (e & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) onReadable(loop, conn, spare);
        }
        drainCrossThread(loop);
        flushPending(loop);
        moveConnections(loop);
        sweepHeads(loop, nowMs());
        sweepHandshakes(loop, nowMs());
        for (SocketObj* conn : loop.toFree) freeSocketObj(conn);
        loop.toFree.clear();
    }
    drainCrossThread(loop);
    flushPending(loop);
    for (SocketObj* conn : loop.toFree) freeSocketObj(conn);
    loop.toFree.clear();
    tLoop = nullptr;
}

void NetServer::onReadable(Loop& loop, SocketObj* conn, std::vector<uint8_t>& spare) {
    ASSERT_ON_LOOP(loop);
    if (!conn->handler) {
        conn->handler = factory_ ? factory_(conn->ref(), conn->peer) : nullptr;
        if (!conn->handler) {
            markForFree(loop, conn);
            return;
        }
    }
    // One read per event and pass keeps busy connections from starving others. It fills the
    // buffer's free space first; only what does not fit there is copied in afterwards.
    ByteBuffer& buf = conn->receiveBuffer;
    buf.compact();
    std::span<uint8_t> room = buf.freeSpace();
    std::size_t direct = std::min(room.size(), kReadChunk);
    iovec iov[2] = {{room.data(), direct}, {spare.data(), kReadChunk - direct}};
    int parts = direct == 0 ? 1 : direct == kReadChunk ? 1 : 2;
    ssize_t got = conn->tls ? readTls(loop, conn, room.first(direct), spare)
                            : readv(conn->fd, direct == 0 ? iov + 1 : iov, parts);
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        markForFree(loop, conn);
        return;
    }
    if (got < 0) return;
    addTo(loop.bytesRead, static_cast<uint64_t>(got));
    std::size_t fresh = static_cast<std::size_t>(got);
    std::size_t need = buf.size() + fresh;
    if (need > buf.capacity() &&
        receiveHeld_.load() - conn->accountedCapacity + std::max(need, 2 * buf.capacity()) > receiveBudget) {
        // The partial frames and heads of all connections are over their budget: this one
        // would grow them further.
        std::printf("receive budget exceeded: connection closed\n");
        markForFree(loop, conn);
        return;
    }
    buf.commit(std::min(fresh, direct));
    if (fresh > direct) buf.append(std::span<const uint8_t>(spare.data(), fresh - direct));
    if (!conn->settled && !conn->inHeadList) {
        conn->inHeadList = true;
        ++loop.liveHeads;
        loop.heads.emplace_back(conn->ref(), conn->acceptedAtMs);
    }
    std::shared_ptr<ConnectionHandler> h = conn->handler;
    h->onData(*conn, fresh);
    if (conn->inHeadList && (conn->settled || conn->closing.load(std::memory_order_relaxed))) {
        conn->inHeadList = false;
        --loop.liveHeads;
    }
    accountReceiveBuffer(conn);
}

void NetServer::settle(const ConnRef& ref, std::size_t affinity) {
    SocketObj* conn = ref.obj;
    Loop* here = currentLoop();
#ifdef MARIVOLTE_THREAD_CHECKS
    if (!here || (conn && conn->loop.load(std::memory_order_relaxed) != here->index)) offLoop(__func__);
#endif
    if (!conn || !here || conn->generation.load(std::memory_order_relaxed) != ref.generation || conn->settled)
        return;
    conn->settled = true;
    conn->affinity = affinity;
    // A connection just settled belongs on the loop of its affinity.
    if (loops_.size() > 1 && !conn->freeAtPassEnd && affinity % loops_.size() != here->index)
        here->toMove.push_back(conn);
}

void NetServer::moveConnections(Loop& loop) {
    ASSERT_ON_LOOP(loop);
    for (SocketObj* conn : loop.toMove) {
        if (conn->freeAtPassEnd) continue;
        locking::MutexLock g(conn->lock);
        if (conn->fd < 0 || conn->closing || conn->loop != loop.index) continue;
        unsigned target = static_cast<unsigned>(conn->affinity % loops_.size());
        epoll_ctl(loop.epoll, EPOLL_CTL_DEL, conn->fd, nullptr);
        // Frames counted by this loop must not travel: they become shared ones.
        for (OutChunk& chunk : conn->sendQueue) {
            if (!chunk.loopFrame) continue;
            chunk.shared = chunk.loopFrame->bytes;
            LoopFrame* f = std::exchange(chunk.loopFrame, nullptr);
            if (--f->refs == 0) delete f;
        }
        // The new owner writes what is queued as soon as the socket takes it.
        if (!conn->sendQueue.empty()) conn->outputArmed = true;
        conn->loop = target;
        epoll_event ev{};
        ev.events = interestOf(conn);
        ev.data.ptr = conn;
        if (epoll_ctl(loops_[target]->epoll, EPOLL_CTL_ADD, conn->fd, &ev) != 0) requestCloseLocked(conn);
        if (conn->tls && conn->tls->hasBuffered()) {
            // OpenSSL holds bytes of this link that no event will announce: the new owner reads them.
            Loop& owner = *loops_[target];
            {
                locking::MutexLock c(owner.crossMutex);
                owner.readRequests.push_back(conn->ref());
            }
            wake(owner);
        }
    }
    loop.toMove.clear();
}

void NetServer::accountReceiveBuffer(SocketObj* conn) {
    ByteBuffer& buf = conn->receiveBuffer;
    // A buffer that held a large frame is given back once it is empty again.
    if (buf.empty() && buf.capacity() > kReadChunk) buf.release();
    std::size_t cap = buf.capacity();
    if (cap >= conn->accountedCapacity) receiveHeld_ += cap - conn->accountedCapacity;
    else receiveHeld_ -= conn->accountedCapacity - cap;
    conn->accountedCapacity = cap;
}

void NetServer::sweepHeads(Loop& loop, int64_t now) {
    ASSERT_ON_LOOP(loop);
    const std::size_t cap = std::max<std::size_t>(1, maxInHead / loops_.size());
    while (!loop.heads.empty()) {
        auto [ref, acceptedAt] = loop.heads.front();
        SocketObj* conn = ref.obj;
        bool stillInHead;
        {
            locking::MutexLock g(conn->lock);
            stillInHead = live(conn, ref) && conn->loop == loop.index && conn->inHeadList && !conn->freeAtPassEnd;
        }
        if (!stillInHead) {
            loop.heads.pop_front();
            continue;
        }
        if (loop.liveHeads <= cap && now - acceptedAt <= headTimeoutMs) break;
        // Too slow with its head, or the oldest while too many are in theirs.
        loop.heads.pop_front();
        conn->inHeadList = false;
        --loop.liveHeads;
        markForFree(loop, conn);
    }
}

void NetServer::markForFree(Loop& loop, SocketObj* conn) {
    ASSERT_ON_LOOP(loop);
    if (conn->freeAtPassEnd) return;
    conn->freeAtPassEnd = true;
    {
        locking::MutexLock g(conn->lock);
        conn->closing = true;
    }
    loop.toFree.push_back(conn);
}

void NetServer::drainCrossThread(Loop& loop) {
    ASSERT_ON_LOOP(loop);
    loop.wakePending = false;
    std::vector<ConnRef> closes, flushes, resumes, reads;
    {
        locking::MutexLock g(loop.crossMutex);
        closes.swap(loop.closeRequests);
        flushes.swap(loop.flushRequests);
        resumes.swap(loop.resumeRequests);
        reads.swap(loop.readRequests);
    }
    runTasks(loop);
    // A request that reached this loop just before its connection moved goes on to the owner.
    enum class Ask { Flush, Resume, Close, Read };
    auto forward = [this](Loop& owner, const ConnRef& r, Ask ask) {
        {
            locking::MutexLock c(owner.crossMutex);
            switch (ask) {
                case Ask::Flush: owner.flushRequests.push_back(r); break;
                case Ask::Resume: owner.resumeRequests.push_back(r); break;
                case Ask::Close: owner.closeRequests.push_back(r); break;
                case Ask::Read: owner.readRequests.push_back(r); break;
            }
        }
        wake(owner);
    };
    for (const ConnRef& r : reads) {
        locking::MutexLock g(r.obj->lock);
        if (!live(r.obj, r) || r.obj->closing) continue;
        if (r.obj->loop != loop.index) {
            forward(ownerLocked(r.obj), r, Ask::Read);
            continue;
        }
        if (!r.obj->tlsAgain) {
            r.obj->tlsAgain = true;
            loop.tlsAgain.push_back(r);
        }
    }
    for (const ConnRef& r : flushes) {
        SocketObj* conn = r.obj;
        if (conn->generation != r.generation) continue;
        if (conn->loop.load(std::memory_order_relaxed) != loop.index) {
            locking::MutexLock g(conn->lock);
            if (live(conn, r)) forward(ownerLocked(conn), r, Ask::Flush);
            continue;
        }
        if (conn->flushQueued) continue;
        conn->flushQueued = true;
        loop.flushList.push_back(r);
    }
    for (const ConnRef& r : resumes) {
        SocketObj* conn = r.obj;
        {
            locking::MutexLock g(conn->lock);
            if (!live(conn, r) || conn->closing || !conn->readPaused) continue;
            if (conn->loop != loop.index) {
                forward(ownerLocked(conn), r, Ask::Resume);
                continue;
            }
            conn->readPaused = false;
        }
        if (conn->freeAtPassEnd) continue;
        // The bytes that were left when reading paused go to the handler first.
        if (std::shared_ptr<ConnectionHandler> h = conn->handler) h->onData(*conn, 0);
        accountReceiveBuffer(conn);
        // Held by OpenSSL while paused: no event will come for it.
        if (!conn->readPaused && conn->tls && conn->tls->hasBuffered()) queueTlsAgain(loop, conn);
        locking::MutexLock g(conn->lock);
        if (!conn->readPaused && !conn->closing && conn->fd >= 0) setInterestLocked(conn);
    }
    for (const ConnRef& r : closes) {
        bool mine = false;
        {
            locking::MutexLock g(r.obj->lock);
            if (!live(r.obj, r)) continue;
            if (r.obj->loop != loop.index) forward(ownerLocked(r.obj), r, Ask::Close);
            else mine = true;
        }
        if (mine) markForFree(loop, r.obj);
    }
}

void NetServer::flushPending(Loop& loop) {
    ASSERT_ON_LOOP(loop);
    for (std::size_t i = 0; i < loop.flushList.size(); ++i) {
        ConnRef r = loop.flushList[i];
        SocketObj* conn = r.obj;
        if (conn->generation != r.generation) continue;
        conn->flushQueued = false;
        if (conn->fd < 0 || conn->closing) continue;
        if (conn->outputArmed) {
            // The socket is full; its EPOLLOUT writes the queue.
            takeInbox(loop, conn);
            continue;
        }
        flushOwned(loop, conn);
        if (!conn->sendQueue.empty() && !conn->outputArmed && !conn->closing) {
            conn->outputArmed = true;
            setInterest(conn);
        }
    }
    loop.flushList.clear();
}

void NetServer::setInterest(SocketObj* conn) {
    locking::MutexLock g(conn->lock);
    if (conn->fd >= 0 && !conn->closing) setInterestLocked(conn);
}

// ---- tasks and shared frames ---------------------------------------------------------------

NetServer::Loop* NetServer::currentLoop() const {
    auto* here = static_cast<Loop*>(tLoop);
    if (here && here->index < loops_.size() && loops_[here->index].get() == here) return here;
    return nullptr;
}

unsigned NetServer::loopFor(std::size_t affinity) const {
    return loops_.empty() ? 0 : static_cast<unsigned>(affinity % loops_.size());
}

bool NetServer::enterLoop(unsigned index) {
    if (loops_.empty()) return false;
    Loop& loop = *loops_[index % loops_.size()];
    if (currentLoop() != &loop) return false;
    // Already here: what other threads handed over first runs first.
    runTasks(loop);
    return true;
}

void NetServer::queueOnLoop(unsigned index, Task task) {
    // Before the engine runs there is no loop to run it.
    if (loops_.empty() || !task) return;
    Loop& loop = *loops_[index % loops_.size()];
    {
        locking::MutexLock g(loop.crossMutex);
        loop.tasks.push_back(std::move(task));
        loop.tasksPending.store(true, std::memory_order_relaxed);
    }
    wake(loop);
}

void NetServer::runTasks(Loop& loop) {
    ASSERT_ON_LOOP(loop);
    // `taking` and its index are shared with a task that hands this loop a task itself, so
    // such a nested call goes on with the tasks queued before it instead of overtaking them.
    for (;;) {
        while (loop.takingNext < loop.taking.size()) {
            Task t = std::move(loop.taking[loop.takingNext++]);
            t();
        }
        loop.taking.clear();
        loop.takingNext = 0;
        if (!loop.tasksPending.load(std::memory_order_acquire)) return;
        locking::MutexLock g(loop.crossMutex);
        loop.taking.swap(loop.tasks);
        loop.tasksPending.store(false, std::memory_order_relaxed);
    }
}

void NetServer::postShared(std::span<const ConnRef> conns, const SharedBytes& frame) {
    if (!frame || frame->empty()) return;
    Loop* here = currentLoop();
    if (!here) {
        for (const ConnRef& r : conns) postShared(r, frame);
        return;
    }
    // One count for the whole fan-out, touched by this loop only; held here until the end.
    auto* shared = new LoopFrame{frame, 1};
    for (const ConnRef& r : conns) {
        SocketObj* conn = r.obj;
        if (!conn || conn->generation.load(std::memory_order_relaxed) != r.generation) continue;  // gone
        if (conn->loop.load(std::memory_order_relaxed) == here->index) {
            ++shared->refs;
            postOwned(*here, conn, OutChunk{nullptr, shared, frame->data(), frame->size(), 0});
        } else {
            postShared(r, frame);  // a connection that lives on another loop
        }
    }
    if (--shared->refs == 0) delete shared;
}

// ---- TLS ---------------------------------------------------------------------------------

void NetServer::queueTlsAgain(Loop& loop, SocketObj* conn) {
    ASSERT_ON_LOOP(loop);
    if (conn->tlsAgain) return;
    conn->tlsAgain = true;
    loop.tlsAgain.push_back(conn->ref());
}

ssize_t NetServer::readTls(Loop& loop, SocketObj* conn, std::span<uint8_t> room, std::vector<uint8_t>& spare) {
    ASSERT_ON_LOOP(loop);
    TlsStream& tls = *conn->tls;
    if (tls.handshaking()) {
        if (!conn->tlsTimed) {  // the time limit runs from the first bytes of the handshake
            conn->tlsTimed = true;
            loop.handshakes.emplace_back(conn->ref(), nowMs());
        }
        const TlsStream::Io r = tls.handshake();
        const bool wantWrite = r == TlsStream::Io::WantWrite;
        if (wantWrite != conn->tlsWantWrite) {
            conn->tlsWantWrite = wantWrite;
            setInterest(conn);
        }
        if (r == TlsStream::Io::WantRead || r == TlsStream::Io::WantWrite) {
            errno = EAGAIN;
            return -1;
        }
        if (r != TlsStream::Io::Done) {
            // Plain text on the TLS port, a client that refused our certificate, a reset.
            if (std::getenv("MARIVOLTE_TRACE"))
                std::fprintf(stderr, "TLS handshake with %s failed: %s\n", conn->peer.c_str(), tls.lastError().c_str());
            errno = ECONNRESET;
            return -1;
        }
    }
    // Into the buffer's free space first, then the spare, as a plain read fills them.
    std::size_t got = 0, more = 0;
    TlsStream::Io r = tls.read(room.data(), room.size(), got);
    if (got == room.size()) r = tls.read(spare.data(), kReadChunk - room.size(), more);
    got += more;
    if (got > 0) {
        // A full chunk may leave decrypted bytes inside OpenSSL: read them in the next pass.
        if (tls.hasBuffered()) queueTlsAgain(loop, conn);
        return static_cast<ssize_t>(got);
    }
    if (r == TlsStream::Io::WantRead || r == TlsStream::Io::WantWrite || r == TlsStream::Io::Done) {
        errno = EAGAIN;
        return -1;
    }
    if (r == TlsStream::Io::Closed) return 0;
    errno = ECONNRESET;
    return -1;
}

void NetServer::sweepHandshakes(Loop& loop, int64_t now) {
    ASSERT_ON_LOOP(loop);
    while (!loop.handshakes.empty()) {
        auto [ref, startedAt] = loop.handshakes.front();
        SocketObj* conn = ref.obj;
        bool pending;
        {
            locking::MutexLock g(conn->lock);
            pending = live(conn, ref) && conn->loop == loop.index && !conn->freeAtPassEnd;
        }
        pending = pending && conn->tls && conn->tls->handshaking();
        if (!pending) {
            loop.handshakes.pop_front();
            continue;
        }
        if (now - startedAt <= tlsHandshakeTimeoutMs) break;
        loop.handshakes.pop_front();
        std::printf("TLS handshake time limit: connection closed\n");
        markForFree(loop, conn);
    }
}

void NetServer::flushTls(Loop& loop, SocketObj* conn) {
    ASSERT_ON_LOOP(loop);
    // One SSL_write per batch of queued frames: small frames to many readers then cost one
    // record and one system call per reader and pass, as the plain sendmsg does.
    while (!conn->sendQueue.empty()) {
        std::size_t size = 0;
        for (auto it = conn->sendQueue.begin(); it != conn->sendQueue.end() && size < loop.tlsBatch.size(); ++it) {
            const std::size_t take = std::min(it->size - it->sent, loop.tlsBatch.size() - size);
            std::memcpy(loop.tlsBatch.data() + size, it->data + it->sent, take);
            size += take;
        }
        std::size_t wrote = 0;
        const TlsStream::Io r = conn->tls->write(loop.tlsBatch.data(), size, wrote);
        consumeSent(loop, conn, wrote);
        if (r == TlsStream::Io::WantWrite || r == TlsStream::Io::WantRead) return;  // EPOLLOUT resumes
        if (r != TlsStream::Io::Done) {
            locking::MutexLock g(conn->lock);
            requestCloseLocked(conn);
            return;
        }
    }
    if (conn->drainThenClose) {
        locking::MutexLock g(conn->lock);
        requestCloseLocked(conn);
    }
}

void NetServer::freeSocketObj(SocketObj* conn) {
    std::deque<OutChunk> dropped, droppedInbox;
    Loop* owner;
    {
        locking::MutexLock g(conn->lock);
        owner = &ownerLocked(conn);
        if (conn->fd >= 0) {
            epoll_ctl(owner->epoll, EPOLL_CTL_DEL, conn->fd, nullptr);
            if (conn->tls) conn->tls->notifyClose();
            conn->tls.reset();
            close(conn->fd);
            conn->fd = -1;
            openConnections_--;
        }
        conn->generation++;
        conn->closing = true;
        dropped.swap(conn->sendQueue);
        droppedInbox.swap(conn->inbox);
        conn->pendingBytes = conn->inboxBytes = 0;
        conn->flushQueued = conn->outputArmed = conn->readPaused = false;
        conn->closeWhenDrained = conn->drainThenClose = false;
        conn->attention = false;
    }
    for (OutChunk& chunk : dropped) releaseChunk(chunk);
    if (conn->inHeadList) {
        conn->inHeadList = false;
        --owner->liveHeads;
    }
    if (conn->handler) {
        std::shared_ptr<ConnectionHandler> h = std::move(conn->handler);
        h->onClosed();
    }
    receiveHeld_ -= conn->accountedCapacity;
    conn->accountedCapacity = 0;
    conn->receiveBuffer.release();
    conn->freeAtPassEnd = false;
    freedSinceTrim_++;
    locking::MutexLock g(freeSocketsMutex_);
    conn->next = freeSockets_;
    freeSockets_ = conn;
}

}  // namespace QVN
