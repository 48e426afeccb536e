// NetServer: the relay's socket engine. It listens on the configured address and port, accepts
// connections on the main thread and hands each to one of N completion loops once its first
// bytes are there; that loop does all reading, straight into the connection's receive buffer,
// and calls the connection's handler (made by the factory given to run). Every connection with
// new output is written once at the end of its loop's pass, with one sendmsg over its queue,
// and EPOLLOUT is armed only for what the socket did not take.
//
// DESIGN: a connection belongs to one loop, which alone touches its output queue and receive
// buffer; once its handler settles it, it moves to the loop of its affinity. Other threads
// post into a connection's inbox (under its lock) and hand work to a loop through its task
// list (runOnLoop): one queue and one eventfd wake-up per hop. A loop runs its pending tasks
// before anything else of a pass and before a task it is given itself, so the tasks of one
// loop run in the order they were handed over. A frame posted by a loop to several of its own
// connections is shared through a count only that loop touches (no lock, no atomic
// read-modify-write per recipient). A connection is freed only at the end of its loop's
// pass, never inside a handler, and its record goes to a free list, so pointers to records
// stay valid and ConnRef's generation tells a stale reference from a live one.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <deque>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/locking/Mutex.h"
#include "relay/engine/BaseServer.h"
#include "relay/engine/ConnectionHandler.h"
#include "relay/engine/SocketObj.h"

namespace QVN {

struct EngineStats {
    std::atomic<uint64_t> connectionsTotal{0}, connectionsPeriod{0};
    int64_t startMs = 0, periodStartMs = 0;
    uint64_t sentAtPeriodStart = 0, readAtPeriodStart = 0;  // main thread
};

class NetServer final : public BaseServer {
public:
    // Bytes a connection's queued output may pin beyond which a new frame disconnects it (a
    // frame is always taken when nothing is pending, so one long list or history still goes
    // out). A queued frame pins its whole shared buffer and the queue entry.
    static constexpr std::size_t kMaxPendingOutput = 4 * 1024 * 1024;
    static constexpr std::size_t kChunkOverhead = 64;
    static constexpr int kListenBacklog = 200;
    static constexpr std::size_t kMaxPendingAccepts = 500;
    static constexpr int kStatsIntervalMs = 5000;
    static constexpr int kSweepEveryStats = 36;
    static constexpr int64_t kStaleAcceptMs = 300 * 1000;
    // Pause of accepting after the process ran out of descriptors or memory, or while the
    // connection cap is reached.
    static constexpr int64_t kAcceptBackoffMs = 200;
    // Descriptors kept free below the open-file limit, so that the lookup threads can still
    // reach the database and the process its files while connections use all the rest.
    static constexpr int kReservedDescriptors = 32;
    // Frames written by one sendmsg (the system limit of segments).
    static constexpr int kMaxIov = 1024;
    // Bytes taken by one read, and the receive buffer an idle connection may keep.
    static constexpr std::size_t kReadChunk = 64 * 1024;
    // Plain bytes handed to one SSL_write (it writes them as records of up to 16 KiB).
    static constexpr std::size_t kTlsBatch = 64 * 1024;

    NetServer() = default;
    NetServer(const NetServer&) = delete;
    NetServer& operator=(const NetServer&) = delete;
    ~NetServer() override;

    std::u16string bindAddress = u"0.0.0.0";
    std::u16string bindPort = u"7780";
    uint32_t bufferSize = 16384;
    // A request head must be complete this long after the connection was accepted.
    int64_t headTimeoutMs = 10 * 1000;
    // Connections still in their head (bytes arrived, head not complete) beyond which the
    // oldest of them is closed; 0: a quarter of the connection cap.
    std::size_t maxInHead = 0;
    // Total of the receive buffers (partial frames and heads) of all connections; a
    // connection whose buffer would grow past it is closed.
    std::size_t receiveBudget = 64u * 1024 * 1024;
    // The TLS port: with both set, the engine also listens on bindAddress:tlsPort, and each
    // connection there carries the same bytes inside TLS. A handshake must end this long
    // after its first bytes.
    std::u16string tlsPort;
    std::shared_ptr<TlsServerContext> tlsContext;
    int64_t tlsHandshakeTimeoutMs = 10 * 1000;
    // Completion loops; 0: one per core. A connection moves to the loop of its affinity once
    // its handler settles it.
    unsigned confThreads = 0;

    // Main thread: starts the engine and runs the accept, sweep and statistics loop until
    // SIGTERM or SIGINT (returns 1) or a start-up failure (returns -1); `factory` makes the
    // handler of each connection. The signals must be blocked in every thread before any
    // thread is started (blockStopSignals).
    int run(HandlerFactory factory);
    static void blockStopSignals();
    // After run: stops the completion thread, which first frees every open connection (their
    // handlers learn of it through onClosed). Sends posted afterwards find no connection.
    void shutdown();

    int postSend(const ConnRef& conn, std::span<const uint8_t> bytes) override;
    int postShared(const ConnRef& conn, const SharedBytes& frame) override;
    void postShared(std::span<const ConnRef> conns, const SharedBytes& frame) override;
    void closeConnection(const ConnRef& conn) override;
    void finishConnection(const ConnRef& conn) override;
    void pauseReading(const ConnRef& conn) override;
    void resumeReading(const ConnRef& conn) override;
    void settle(const ConnRef& conn, std::size_t affinity) override;
    unsigned loopFor(std::size_t affinity) const override;

    EngineStats& stats() { return stats_; }

protected:
    bool enterLoop(unsigned loop) override;
    void queueOnLoop(unsigned loop, Task task) override;

private:
    // One completion loop: its thread, its epoll set and what other threads ask of it.
    struct Loop {
        unsigned index = 0;
        int epoll = -1, wakeFd = -1;
        std::thread thread;
        std::atomic<bool> wakePending{false};
        locking::Mutex crossMutex;
        std::vector<ConnRef> closeRequests MV_GUARDED_BY(crossMutex), flushRequests MV_GUARDED_BY(crossMutex),
            resumeRequests MV_GUARDED_BY(crossMutex);
        // TLS streams that moved here holding bytes no event will announce.
        std::vector<ConnRef> readRequests MV_GUARDED_BY(crossMutex);
        std::vector<Task> tasks MV_GUARDED_BY(crossMutex);
        std::atomic<bool> tasksPending{false};
        // Bytes written and read, summed over the loops by the statistics (written by the
        // loop only, so a plain load and store suffice).
        std::atomic<uint64_t> bytesSent{0}, bytesRead{0};
        // loop thread only
        std::vector<SocketObj*> toFree;       // freed at the end of a pass
        std::vector<ConnRef> flushList;       // connections with output posted in this pass
        std::vector<SocketObj*> toMove;       // settled this pass, owned by another loop
        std::deque<std::pair<ConnRef, int64_t>> heads;  // connections in their head, oldest first
        std::size_t liveHeads = 0;
        std::vector<Task> taking;             // tasks taken from `tasks`, run in order
        std::size_t takingNext = 0;
        std::deque<std::pair<ConnRef, int64_t>> handshakes;  // TLS handshakes under way, oldest first
        std::vector<ConnRef> tlsAgain;        // streams holding bytes to read in the next pass
        std::vector<uint8_t> tlsBatch;        // the queued frames of one SSL_write
    };

    struct Listener {
        int fd = -1;
        int family = 0;
        bool paused = false;
        bool tls = false;
    };

    // main thread
    int startListening();
    // Opens the listeners of one port; false after a message when it cannot be used.
    bool listenOn(const std::string& addr, const std::string& port, bool tls);
    void acceptBurst(Listener& l);
    void handOver(SocketObj* conn);
    void printStats(int64_t now);
    void sweepStale(int64_t now, int64_t olderThanMs);
    void closePending(SocketObj* conn);
    void setListenersPaused(bool paused);

    // completion loops
    void completionLoop(Loop& loop);
    void onReadable(Loop& loop, SocketObj* conn, std::vector<uint8_t>& spare);
    // The TLS side of a read: the handshake, then decrypted bytes into `room`, then `spare`.
    // Returns the count, 0 when the connection ended, -1 with errno EAGAIN when nothing is
    // there yet.
    ssize_t readTls(Loop& loop, SocketObj* conn, std::span<uint8_t> room, std::vector<uint8_t>& spare);
    void flushTls(Loop& loop, SocketObj* conn);
    void sweepHandshakes(Loop& loop, int64_t now);
    void queueTlsAgain(Loop& loop, SocketObj* conn);
    static uint32_t interestOf(const SocketObj* conn);
    void markForFree(Loop& loop, SocketObj* conn);
    void freeSocketObj(SocketObj* conn);
    void drainCrossThread(Loop& loop);
    void flushPending(Loop& loop);
    void setInterest(SocketObj* conn);
    void moveConnections(Loop& loop);
    void sweepHeads(Loop& loop, int64_t now);
    void accountReceiveBuffer(SocketObj* conn);
    void setInterestLocked(SocketObj* conn) MV_REQUIRES(conn->lock);
    void wake(Loop& loop);
    void wakeAll();

    // the owning loop, no lock
    int postOwned(Loop& loop, SocketObj* conn, OutChunk chunk);
    void takeInbox(Loop& loop, SocketObj* conn);
    void flushOwned(Loop& loop, SocketObj* conn);
    void releaseChunk(OutChunk& chunk);
    void consumeSent(Loop& loop, SocketObj* conn, std::size_t sent);
    void runTasks(Loop& loop);
    static void addTo(std::atomic<uint64_t>& counter, uint64_t n) {
        counter.store(counter.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
    }

    // any thread, conn->lock held
    void requestCloseLocked(SocketObj* conn) MV_REQUIRES(conn->lock);
    void attentionLocked(SocketObj* conn) MV_REQUIRES(conn->lock);
    Loop& ownerLocked(SocketObj* conn) MV_REQUIRES(conn->lock) { return *loops_[conn->loop]; }
    Loop* currentLoop() const;

    SocketObj* getSocketObj(int fd, int family);

    HandlerFactory factory_;  // set by run before any loop starts
    EngineStats stats_;

    int mainEpoll_ = -1, signalFd_ = -1;
    std::vector<std::unique_ptr<Loop>> loops_;
    unsigned nextLoop_ = 0;  // main thread: loop for the next head
    std::vector<Listener> listeners_;
    std::vector<SocketObj*> pendingAccepts_;  // main thread
    int64_t acceptPausedUntil_ = 0;           // main thread
    int maxConnections_ = 0;                  // set by run
    std::atomic<int> openConnections_{0};     // accepted and not yet freed
    std::atomic<uint64_t> freedSinceTrim_{0};
    std::atomic<bool> stopping_{false};
    std::atomic<std::size_t> receiveHeld_{0};  // bytes of all receive buffers

    locking::Mutex freeSocketsMutex_;
    SocketObj* freeSockets_ MV_GUARDED_BY(freeSocketsMutex_) = nullptr;
    std::vector<std::unique_ptr<SocketObj>> allSockets_ MV_GUARDED_BY(freeSocketsMutex_);
};

}  // namespace QVN
