/*
 * Runs the relay's socket engine on epoll with two threads: the thread calling run() owns the
 * listeners, accepts connections, parks them until their first bytes arrive and prints statistics,
 * while a completion thread reads connections, drives pending writes and frees closed records.
 * Sends from any thread go through postSend, which copies bytes into pooled page-sized buffers
 * under the connection's lock and writes what the socket takes at once. A close from any thread
 * only queues a ConnRef and wakes the completion thread through an eventfd; the record is freed
 * there at the end of a pass. Records and buffers are recycled through free lists, and a
 * per-record generation counter lets stale ConnRefs be recognised and ignored.
 */
#include "relay/NetServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "relay/RequestParser.h"
#include "relay/SocketHandler.h"
#include "wire/RequestHead.h"
#include "wire/Utf.h"

namespace QVN {

namespace {

int64_t nowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Monotonic milliseconds, unaffected by wall-clock changes: tv_sec 3 with tv_nsec 250000000
    // gives 3250.
    return int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
}

// Tags that tell the engine's own descriptors from connections in epoll's data field.
char kWakeTag, kSignalTag;

bool setNonBlocking(int fd) {
    // Keeps the existing flags and adds O_NONBLOCK; false if either fcntl call fails.
    int flags = fcntl(fd, F_GETFL, 0);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

}  // namespace

NetServer::NetServer(ParticipantDirectory& participants, ConferenceManager& manager)
    : participants_(participants), manager_(manager) {}

// Only a started completion thread is stopped; stopping_ is set before the wake so the loop sees
// it once epoll_wait returns on the eventfd.
void NetServer::shutdown() {
    if (completionThread_.joinable()) {
        stopping_ = true;
        wake();
        completionThread_.join();
    }
}

NetServer::~NetServer() {
    // The completion thread is joined first, so it has freed its records before the descriptors
    // and buffers it uses are closed here.
    shutdown();
    for (auto& l : listeners_)
        if (l.fd >= 0) close(l.fd);
    // Pending accepts were never handed over, so their descriptors are still open and owned here.
    for (SocketObj* p : pendingAccepts_)
        if (p->fd >= 0) close(p->fd);
    for (int fd : {mainEpoll_, completionEpoll_, wakeFd_, signalFd_})
        if (fd >= 0) close(fd);
    // Only buffers in the free pool are deleted here; buffers still queued on records were
    // returned by freeSocketObj.
    for (BufferObj* b = freeBuffers_; b;) {
        BufferObj* n = b->next;
        delete b;
        b = n;
    }
}

// SIGTERM and SIGINT must be blocked for the signalfd in run() to receive them instead of the
// default action; threads created afterwards inherit this mask, so it belongs before run() starts
// the completion thread.
void NetServer::blockStopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

// ---- start-up ----------------------------------------------------------------------------

int NetServer::run() {
    long page = sysconf(_SC_PAGESIZE);
    if (page <= 0) page = 4096;
    // Rounds bufferSize up to whole pages: 5000 with a 4096-byte page becomes 8192, while 4096
    // stays 4096.
    bufferSize = static_cast<uint32_t>((bufferSize + page - 1) / page * page);
    std::printf("Buffer size = %lu (page size = %lu)\n", static_cast<unsigned long>(bufferSize),
                static_cast<unsigned long>(page));

    completionEpoll_ = epoll_create1(EPOLL_CLOEXEC);
    mainEpoll_ = epoll_create1(EPOLL_CLOEXEC);
    wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    // Only delivers the stop signals if blockStopSignals has already blocked them on this thread.
    signalFd_ = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    if (completionEpoll_ < 0 || mainEpoll_ < 0 || wakeFd_ < 0 || signalFd_ < 0) {
        std::printf("CreateIoCompletionPort failed: %d\n", errno);
        return -1;
    }
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.ptr = &kWakeTag;
    // The eventfd wakes the completion thread; the signalfd is watched by the main loop below.
    epoll_ctl(completionEpoll_, EPOLL_CTL_ADD, wakeFd_, &ev);
    ev.data.ptr = &kSignalTag;
    epoll_ctl(mainEpoll_, EPOLL_CTL_ADD, signalFd_, &ev);

    if (startListening() != 0) return -1;
    rlimit files{};
    // The descriptor limit, or 1 << 20 when unlimited or unreadable, minus a reserve for the
    // engine's own descriptors, with a floor of one connection.
    long limit = getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY
                     ? static_cast<long>(files.rlim_cur) : 1L << 20;
    maxConnections_ = static_cast<int>(std::max(1L, limit - kReservedDescriptors));

    try {
        // std::thread reports a failed thread creation by throwing, which ends start-up here.
        completionThread_ = std::thread([this] { completionLoop(); });
    } catch (const std::exception&) {
        std::printf("CreatThread failed: %d\n", errno);
        return -1;
    }
    stats_.startMs = stats_.periodStartMs = nowMs();
    std::fflush(stdout);

    int64_t nextStats = nowMs() + kStatsIntervalMs;
    int statsCount = 0;
    epoll_event events[64];
    for (;;) {
        int64_t now = nowMs();
        // Waits until the next statistics print, or earlier when an accept pause ends first: now
        // 1000, nextStats 5000, paused until 1200 gives a 200 ms timeout.
        int64_t wakeAt = acceptPausedUntil_ > now ? std::min(nextStats, acceptPausedUntil_) : nextStats;
        int timeout = static_cast<int>(std::max<int64_t>(0, wakeAt - now));
        int n = epoll_wait(mainEpoll_, events, 64, timeout);
        if (n < 0) {
            if (errno == EINTR) continue;
            std::printf("WSAWaitForMultipleEvents failed: %d\n", errno);
            std::printf("waitCount= %d\n", static_cast<int>(listeners_.size() + 2));
            // Return codes: -1 for a start-up failure, 0 when waiting fails, 1 after a stop
            // signal.
            return 0;
        }
        for (int i = 0; i < n; ++i) {
            void* tag = events[i].data.ptr;
            if (tag == &kSignalTag) {
                signalfd_siginfo info{};
                // Any stop signal ends the loop; the signalfd is drained first.
                while (read(signalFd_, &info, sizeof info) == sizeof info) {}
                std::fflush(stdout);
                return 1;
            }
            auto* l = static_cast<Listener*>(tag);
            // Listener tags are recognised by address range inside listeners_, which relies on the
            // vector never reallocating after registration.
            if (l >= listeners_.data() && l < listeners_.data() + listeners_.size()) {
                acceptBurst(*l);
                continue;
            }
            // A pending accept has its first bytes (or was closed): hand it over.
            auto* conn = static_cast<SocketObj*>(tag);
            // Removed from the main epoll before joining the completion epoll, so only one thread
            // receives its events from now on.
            epoll_ctl(mainEpoll_, EPOLL_CTL_DEL, conn->fd, nullptr);
            pendingAccepts_.erase(std::find(pendingAccepts_.begin(), pendingAccepts_.end(), conn));
            handOver(conn);
        }
        now = nowMs();
        // With the pending set full, records idle past kIdleWhenFullMs are closed to make room;
        // listening resumes once there is room and any backoff has expired.
        if (pendingAccepts_.size() >= kMaxPendingAccepts) sweepStale(now, kIdleWhenFullMs);
        if (pendingAccepts_.size() < kMaxPendingAccepts && now >= acceptPausedUntil_)
            setListenersPaused(false);
        if (now >= nextStats) {
            nextStats = now + kStatsIntervalMs;
            printStats(now);
            // The stale sweep runs on every kSweepEveryStats-th statistics interval, with the
            // longer kStaleAcceptMs limit.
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
    std::string port = wire::utf16ToUtf8(bindPort);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    // With no address, AI_PASSIVE yields wildcard addresses, one per family the resolver returns.
    if (addr.empty()) hints.ai_flags = AI_PASSIVE;
    std::printf("Local address: %s; Port: %s; Family: %d\n", addr.c_str(), port.c_str(), 0);
    addrinfo* list = nullptr;
    int rc = getaddrinfo(addr.empty() ? nullptr : addr.c_str(), port.c_str(), &hints, &list);
    if (rc != 0) {
        std::printf("Invalid address %s, getaddrinfo failed: %d\n", addr.c_str(), rc);
        std::printf("ResolveAddress failed to return any addresses!\n");
        return -1;
    }
    std::unique_ptr<addrinfo, void (*)(addrinfo*)> guard(list, freeaddrinfo);
    std::size_t count = 0;
    for (addrinfo* a = list; a; a = a->ai_next) ++count;
    // Reserving the exact count means push_back never reallocates, keeping the pointers stored in
    // epoll and the range check above valid.
    listeners_.reserve(count);  // epoll keeps pointers into this vector
    for (addrinfo* a = list; a; a = a->ai_next) {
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
            return -1;
        }
        int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        // IPV6_V6ONLY keeps an IPv6 wildcard socket off IPv4, so a separate IPv4 socket on the
        // same port can bind.
        if (a->ai_family == AF_INET6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
        if (bind(fd, a->ai_addr, a->ai_addrlen) != 0) {
            std::printf("bind failed: %d\n", errno);
            close(fd);
            return -1;
        }
        if (listen(fd, kListenBacklog) != 0) {
            std::printf("listen failed: %d\n", errno);
            close(fd);
            return -1;
        }
        setNonBlocking(fd);
        // Listeners pushed before a later failure stay in listeners_ and are closed by the
        // destructor.
        listeners_.push_back(Listener{fd, a->ai_family, false});
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.ptr = &listeners_.back();
        if (epoll_ctl(mainEpoll_, EPOLL_CTL_ADD, fd, &ev) != 0) {
            std::printf("WSAEventSelect failed: %d\n", errno);
            return -1;
        }
    }
    // Only reached with an empty result list, since every per-address failure returns earlier.
    if (listeners_.empty()) {
        std::printf("ResolveAddress failed to return any addresses!\n");
        return -1;
    }
    return 0;
}

// ---- main thread: accepts, statistics, sweep ----------------------------------------------

void NetServer::setListenersPaused(bool paused) {
    for (auto& l : listeners_) {
        if (l.paused == paused) continue;
        epoll_event ev{};
        // A paused listener stays registered without read interest, leaving new connections queued
        // in the kernel backlog.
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
        // openConnections_ counts both pending and handed-over connections, so this limit covers
        // all of them.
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
        // Without a record the socket is closed and the next connection is tried.
        if (!conn) {
            close(fd);
            continue;
        }
        openConnections_++;
        conn->acceptedAtMs = nowMs();
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLRDHUP;
        ev.data.ptr = conn;
        // On registration failure the record goes straight back to the free list, and closePending
        // undoes the count taken above.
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
    // TCP_NODELAY sends small frames without waiting to coalesce them.
    setsockopt(conn->fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP;
    ev.data.ptr = conn;
    std::lock_guard g(conn->lock);
    // If registration fails, the close is queued; the completion thread then frees the record
    // through its close requests.
    if (epoll_ctl(completionEpoll_, EPOLL_CTL_ADD, conn->fd, &ev) != 0) {
        std::printf("CompletionThread: CreateIoCompletionPort failed: %d\n", errno);
        requestCloseLocked(conn);
    }
}

void NetServer::sweepStale(int64_t now, int64_t olderThanMs) {
    for (auto it = pendingAccepts_.begin(); it != pendingAccepts_.end();) {
        SocketObj* conn = *it;
        // Strictly older than the limit: accepted at 1000 and swept at 7001 with a 6000 ms limit,
        // it is closed.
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
    epoll_ctl(mainEpoll_, EPOLL_CTL_DEL, conn->fd, nullptr);
    {
        std::lock_guard g(conn->lock);
        close(conn->fd);
        conn->fd = -1;
        // Bumping the generation makes any ConnRef to the old connection fail its checks.
        conn->generation++;
    }
    std::lock_guard g(freeSocketsMutex_);
    conn->next = freeSockets_;
    freeSockets_ = conn;
}

void NetServer::printStats(int64_t now) {
    // Whole seconds only; within the first second nothing is printed.
    uint64_t elapsed = static_cast<uint64_t>(now - stats_.startMs) / 1000;
    if (elapsed == 0) return;
    uint64_t sent = stats_.bytesSentTotal, read = stats_.bytesReadTotal;
    std::printf("\n");
    std::printf("Average BPS sent: %lu [%lu]\n", static_cast<unsigned long>(sent / elapsed),
                static_cast<unsigned long>(sent));
    std::printf("Average BPS read: %lu [%lu]\n", static_cast<unsigned long>(read / elapsed),
                static_cast<unsigned long>(read));
    uint64_t period = static_cast<uint64_t>(now - stats_.periodStartMs) / 1000;
    // The period counters are reset only when at least one whole second has passed, so shorter
    // periods keep accumulating.
    if (period == 0) return;
    std::printf("Current BPS sent: %lu\n", static_cast<unsigned long>(stats_.bytesSentPeriod / period));
    std::printf("Current BPS read: %lu\n", static_cast<unsigned long>(stats_.bytesReadPeriod / period));
    std::printf("Current conns/sec: %lu\n", static_cast<unsigned long>(stats_.connectionsPeriod / period));
    std::printf("Total connections: %lu\n", static_cast<unsigned long>(stats_.connectionsTotal.load()));
    stats_.bytesSentPeriod.exchange(0);
    stats_.bytesReadPeriod.exchange(0);
    stats_.connectionsPeriod.exchange(0);
    stats_.periodStartMs = now;
}

// ---- records -----------------------------------------------------------------------------

SocketObj* NetServer::getSocketObj(int fd, int family) {
    // Records come from the free list or are created and kept in allSockets_ until the server is
    // destroyed, so a SocketObj pointer never dangles while the server lives.
    SocketObj* conn = nullptr;
    {
        std::lock_guard g(freeSocketsMutex_);
        if (freeSockets_) {
            conn = freeSockets_;
            freeSockets_ = conn->next;
        } else {
            allSockets_.push_back(std::make_unique<SocketObj>());
            conn = allSockets_.back().get();
        }
    }
    // Reset under the record's lock because other threads may still take it to check a stale
    // ConnRef; generation is not reset, so those refs stay invalid.
    std::lock_guard g(conn->lock);
    conn->fd = fd;
    conn->closing = conn->closeQueued = conn->outputArmed = conn->closeWhenDrained = false;
    conn->pendingBytes = 0;
    conn->family = family;
    conn->receiveBuffer.clear();
    conn->receiveBuffer.reserve(1024);
    conn->headState = HeadState::Collecting;
    conn->linkWord.clear();
    conn->tunnelId.clear();
    conn->conferenceName.clear();
    conn->boundByPost = false;
    conn->bodyRemaining.reset();
    conn->freeAtPassEnd = false;
    conn->next = nullptr;
    return conn;
}

// The length is capped at bufferSize and callers split larger data: 20000 bytes with 8192-byte
// buffers take 8192, 8192 and 3616.
BufferObj* NetServer::getBuffer(std::size_t length) {
    BufferObj* b = nullptr;
    {
        std::lock_guard g(freeBuffersMutex_);
        if (freeBuffers_) {
            b = freeBuffers_;
            freeBuffers_ = b->next;
            --freeBufferCount_;
        }
    }
    if (!b) {
        b = new (std::nothrow) BufferObj;
        if (!b) return nullptr;
        b->data.reset(new (std::nothrow) uint8_t[bufferSize]);
        if (!b->data) {
            delete b;
            std::printf("GetBufferObj: HeapAlloc failed: %d\n", ENOMEM);
            return nullptr;
        }
    }
    b->next = nullptr;
    b->length = std::min<std::size_t>(length, bufferSize);
    b->sent = 0;
    return b;
}

void NetServer::releaseBuffer(BufferObj* b) {
    {
        std::lock_guard g(freeBuffersMutex_);
        // The pool holds at most kMaxFreeBuffers; extra buffers are deleted.
        if (freeBufferCount_ < kMaxFreeBuffers) {
            b->next = freeBuffers_;
            freeBuffers_ = b;
            ++freeBufferCount_;
            return;
        }
    }
    delete b;  // beyond what steady traffic reuses
}

// ---- sending (any thread) ----------------------------------------------------------------

int NetServer::postSend(const ConnRef& ref, std::span<const uint8_t> bytes) {
    SocketObj* conn = ref.obj;
    if (!conn || bytes.empty()) return -1;
    std::lock_guard g(conn->lock);
    // Rejects a ConnRef to a recycled record, a closing connection or a freed descriptor.
    if (conn->generation != ref.generation || conn->closing || conn->fd < 0) return -1;
    // The limit applies only while output is already pending, so one large send to an idle
    // connection is always queued.
    if (conn->pendingBytes > 0 && conn->pendingBytes + bytes.size() > kMaxPendingOutput) {
        // A reader that cannot keep up: disconnect it rather than drop single frames (that
        // would corrupt its byte streams) or let its queue grow.
        requestCloseLocked(conn);
        return -1;
    }
    // Writing at once only when nothing was queued keeps these bytes behind any buffers still
    // waiting.
    bool wasEmpty = conn->sendQueue.empty();
    std::size_t offset = 0;
    while (offset < bytes.size()) {
        BufferObj* b = getBuffer(bytes.size() - offset);
        if (!b) {
            requestCloseLocked(conn);  // a frame cut short would corrupt the stream
            return -1;
        }
        std::memcpy(b->data.get(), bytes.data() + offset, b->length);
        offset += b->length;
        conn->sendQueue.push_back(b);
        stats_.sendsOutstanding++;
    }
    conn->pendingBytes += bytes.size();
    if (wasEmpty) flushLocked(conn);
    // EPOLLOUT is armed once while output remains, so the completion thread finishes the write
    // when the socket drains.
    if (!conn->sendQueue.empty() && !conn->outputArmed && !conn->closing) {
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLRDHUP | EPOLLOUT;
        ev.data.ptr = conn;
        if (epoll_ctl(completionEpoll_, EPOLL_CTL_MOD, conn->fd, &ev) == 0) conn->outputArmed = true;
    }
    return 0;
}

void NetServer::flushLocked(SocketObj* conn) {
    while (!conn->sendQueue.empty()) {
        BufferObj* b = conn->sendQueue.front();
        // MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE.
        ssize_t n = send(conn->fd, b->data.get() + b->sent, b->length - b->sent,
                         MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) requestCloseLocked(conn);
            return;
        }
        b->sent += static_cast<std::size_t>(n);
        conn->pendingBytes -= static_cast<std::size_t>(n);
        stats_.bytesSentTotal += static_cast<uint64_t>(n);
        stats_.bytesSentPeriod += static_cast<uint64_t>(n);
        // A partial write leaves the buffer at the front with its offset in sent.
        if (b->sent < b->length) return;  // the socket is full
        conn->sendQueue.pop_front();
        stats_.sendsOutstanding--;
        releaseBuffer(b);
    }
    // Set by finishConnection: the close is requested only after the last queued byte is written.
    if (conn->closeWhenDrained) requestCloseLocked(conn);
}

void NetServer::requestCloseLocked(SocketObj* conn) {
    // Repeated calls only reassert closing; the request is queued and the thread woken once per
    // connection.
    conn->closing = true;
    if (conn->closeQueued) return;
    conn->closeQueued = true;
    {
        std::lock_guard g(closeMutex_);
        closeRequests_.push_back(ConnRef{conn, conn->generation});
    }
    wake();
}

void NetServer::closeConnection(const ConnRef& ref) {
    if (!ref.obj) return;
    std::lock_guard g(ref.obj->lock);
    if (ref.obj->generation != ref.generation || ref.obj->fd < 0) return;
    requestCloseLocked(ref.obj);
}

void NetServer::finishConnection(const ConnRef& ref) {
    if (!ref.obj) return;
    std::lock_guard g(ref.obj->lock);
    if (ref.obj->generation != ref.generation || ref.obj->fd < 0) return;
    // With nothing queued the close is immediate; otherwise flushLocked requests it after the
    // queue drains.
    if (ref.obj->sendQueue.empty()) requestCloseLocked(ref.obj);
    else ref.obj->closeWhenDrained = true;
}

void NetServer::wake() {
    uint64_t one = 1;
    // Adds to the eventfd counter; a failed write is ignored, as the completion thread then still
    // has a wake pending.
    [[maybe_unused]] ssize_t n = write(wakeFd_, &one, sizeof one);
}

// ---- binding -----------------------------------------------------------------------------

void NetServer::bindHandler(SocketObj& conn) {
    conn.handler = makeHandler(*this, conn, participants_, manager_);
}

// ---- completion thread -------------------------------------------------------------------

void NetServer::completionLoop() {
    // One reused buffer: each recv reads at most bufferSize bytes.
    std::vector<uint8_t> chunk(bufferSize);
    epoll_event events[256];
    while (!stopping_) {
        // Blocks indefinitely; stop requests and close requests arrive through the eventfd.
        int n = epoll_wait(completionEpoll_, events, 256, -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < n; ++i) {
            void* tag = events[i].data.ptr;
            if (tag == &kWakeTag) {
                uint64_t v;
                [[maybe_unused]] ssize_t r = read(wakeFd_, &v, sizeof v);
                continue;
            }
            auto* conn = static_cast<SocketObj*>(tag);
            // A record already marked in this pass ignores its remaining events.
            if (conn->freeAtPassEnd) continue;
            uint32_t e = events[i].events;
            // Pending output is flushed before reading, since both can arrive in one event.
            if (e & EPOLLOUT) onWritable(conn);
            if (e & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) {
                // One read per event and pass keeps busy connections from starving others.
                ssize_t got = recv(conn->fd, chunk.data(), chunk.size(), MSG_DONTWAIT);
                if (got > 0) {
                    stats_.bytesReadTotal += static_cast<uint64_t>(got);
                    stats_.bytesReadPeriod += static_cast<uint64_t>(got);
                    receiveBytes(*this, conn,
                                 std::span<const uint8_t>(chunk.data(), static_cast<std::size_t>(got)));
                } else if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                    markForFree(conn);
                }
            }
        }
        // Close requests from other threads become marks here, and all marked records are freed
        // after every event of the pass has been handled.
        drainCloseRequests();
        for (SocketObj* conn : toFree_) freeSocketObj(conn);
        toFree_.clear();
    }
    // Orderly stop: every connection still open is freed here, so handlers and records
    // are released on this thread as during normal operation.
    drainCloseRequests();
    // On stop, records still open are collected, leaving out pending accepts, which the destructor
    // closes, and records already marked for freeing.
    std::vector<SocketObj*> open;
    {
        std::lock_guard g(freeSocketsMutex_);
        for (auto& s : allSockets_)
            if (s->fd >= 0 && !s->freeAtPassEnd &&
                std::find(pendingAccepts_.begin(), pendingAccepts_.end(), s.get()) == pendingAccepts_.end())
                open.push_back(s.get());
    }
    for (SocketObj* conn : toFree_) freeSocketObj(conn);
    toFree_.clear();
    // The descriptor is checked again, as a record freed just above has fd -1.
    for (SocketObj* conn : open)
        if (conn->fd >= 0) freeSocketObj(conn);
}

void NetServer::onWritable(SocketObj* conn) {
    std::lock_guard g(conn->lock);
    if (conn->fd < 0) return;
    flushLocked(conn);
    // Once drained, EPOLLOUT is disarmed so an idle writable socket does not wake the loop
    // repeatedly.
    if (conn->sendQueue.empty() && conn->outputArmed && !conn->closing) {
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLRDHUP;
        ev.data.ptr = conn;
        epoll_ctl(completionEpoll_, EPOLL_CTL_MOD, conn->fd, &ev);
        conn->outputArmed = false;
    }
}

void NetServer::markForFree(SocketObj* conn) {
    // freeAtPassEnd is touched only on the completion thread, so it needs no lock; closing is set
    // under the lock to make postSend refuse new output at once.
    if (conn->freeAtPassEnd) return;
    conn->freeAtPassEnd = true;
    {
        std::lock_guard g(conn->lock);
        conn->closing = true;
    }
    toFree_.push_back(conn);
}

void NetServer::drainCloseRequests() {
    std::vector<ConnRef> requests;
    {
        std::lock_guard g(closeMutex_);
        // The queue is swapped out under its mutex and processed without it, so posting threads
        // are not held up.
        requests.swap(closeRequests_);
    }
    for (const ConnRef& r : requests) {
        bool live;
        {
            std::lock_guard g(r.obj->lock);
            // A request whose record was recycled or already closed since it was queued is
            // dropped.
            live = r.obj->generation == r.generation && r.obj->fd >= 0;
        }
        if (live) markForFree(r.obj);
    }
}

void NetServer::freeSocketObj(SocketObj* conn) {
    std::vector<BufferObj*> dropped;
    {
        std::lock_guard g(conn->lock);
        if (conn->fd >= 0) {
            epoll_ctl(completionEpoll_, EPOLL_CTL_DEL, conn->fd, nullptr);
            close(conn->fd);
            conn->fd = -1;
            // The count is decremented only when this call closes the descriptor.
            openConnections_--;
        }
        conn->generation++;
        conn->closing = true;
        dropped.assign(conn->sendQueue.begin(), conn->sendQueue.end());
        conn->sendQueue.clear();
        conn->pendingBytes = 0;
    }
    for (BufferObj* b : dropped) {
        stats_.sendsOutstanding--;
        releaseBuffer(b);
    }
    // The handler is moved out first, so the record no longer holds it when onClosed runs, and
    // onClosed runs without the record's lock held.
    if (conn->handler) {
        std::shared_ptr<SocketHandler> h = std::move(conn->handler);
        h->onClosed();
    }
    // Assigning an empty vector releases the receive buffer's memory, not just its contents.
    conn->receiveBuffer = {};
    conn->freeAtPassEnd = false;
    std::lock_guard g(freeSocketsMutex_);
    conn->next = freeSockets_;
    freeSockets_ = conn;
}

}  // namespace QVN
