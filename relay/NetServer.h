// NetServer: the relay's socket engine. It listens on the configured address and port, accepts
// connections on the main thread and hands each to the one completion thread once its first
// bytes are there; that thread does all reading, parses heads (RequestParser) and calls the
// bound link handlers. Sends may be posted from any thread: they go into the connection's
// bounded output queue, are written at once when the socket takes them, and otherwise drained
// by the completion thread when epoll reports the socket writable.
//
// DESIGN: every connection event is handled by the completion thread; other threads only queue
// output (under the connection's lock) and ask for closes through a queue and an eventfd
// wake-up. A connection is freed only at the end of a completion pass, never inside a handler,
// and its record goes to a free list, so pointers to records stay valid and ConnRef's
// generation tells a stale reference from a live one.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "relay/BaseServer.h"
#include "relay/SocketObj.h"

namespace QVN {

class ParticipantDirectory;
class ConferenceManager;

struct EngineStats {
    std::atomic<uint64_t> bytesReadTotal{0}, bytesSentTotal{0};
    std::atomic<uint64_t> bytesReadPeriod{0}, bytesSentPeriod{0};
    std::atomic<uint64_t> connectionsTotal{0}, connectionsPeriod{0};
    std::atomic<int64_t> sendsOutstanding{0};
    int64_t startMs = 0, periodStartMs = 0;
};

class NetServer final : public BaseServer {
public:
    // Pending output of one connection beyond which a new frame disconnects it (a frame is
    // always taken when nothing is pending, so one long list or history still goes out).
    static constexpr std::size_t kMaxPendingOutput = 4 * 1024 * 1024;
    static constexpr int kListenBacklog = 200;
    static constexpr std::size_t kMaxPendingAccepts = 500;
    static constexpr int kStatsIntervalMs = 5000;
    static constexpr int kSweepEveryStats = 36;
    static constexpr int64_t kStaleAcceptMs = 300 * 1000;
    // While all pending accepts are taken, silent connections older than this are closed, so
    // 500 idle connections cannot keep every other client out for the five-minute sweep.
    static constexpr int64_t kIdleWhenFullMs = 10 * 1000;
    // Pause of accepting after the process ran out of descriptors or memory, or while the
    // connection cap is reached.
    static constexpr int64_t kAcceptBackoffMs = 200;
    // Descriptors kept free below the open-file limit, so that the worker can still reach the
    // database and the process its files while connections use all the rest.
    static constexpr int kReservedDescriptors = 32;

    NetServer(ParticipantDirectory& participants, ConferenceManager& manager);
    ~NetServer() override;

    std::u16string bindAddress = u"0.0.0.0";
    std::u16string bindPort = u"7780";
    uint32_t bufferSize = 16384;

    // Main thread: starts the engine and runs the accept, sweep and statistics loop until
    // SIGTERM or SIGINT (returns 1) or a start-up failure (returns -1). The signals must be
    // blocked in every thread before any thread is started (blockStopSignals).
    int run();
    static void blockStopSignals();
    // After run: stops the completion thread, which first frees every open connection (their
    // handlers learn of it through onClosed). Sends posted afterwards find no connection.
    void shutdown();

    int postSend(const ConnRef& conn, std::span<const uint8_t> bytes) override;
    void bindHandler(SocketObj& conn) override;
    void closeConnection(const ConnRef& conn) override;
    void finishConnection(const ConnRef& conn) override;

    EngineStats& stats() { return stats_; }

private:
    struct Listener {
        int fd = -1;
        int family = 0;
        bool paused = false;
    };

    // main thread
    int startListening();
    void acceptBurst(Listener& l);
    void handOver(SocketObj* conn);
    void printStats(int64_t now);
    void sweepStale(int64_t now, int64_t olderThanMs);
    void closePending(SocketObj* conn);
    void setListenersPaused(bool paused);

    // completion thread
    void completionLoop();
    void onReadable(SocketObj* conn);
    void onWritable(SocketObj* conn);
    void markForFree(SocketObj* conn);
    void freeSocketObj(SocketObj* conn);
    void drainCloseRequests();
    void wake();

    // any thread, conn->lock held
    void flushLocked(SocketObj* conn);
    void requestCloseLocked(SocketObj* conn);

    SocketObj* getSocketObj(int fd, int family);
    BufferObj* getBuffer(std::size_t length);
    void releaseBuffer(BufferObj* b);

    ParticipantDirectory& participants_;
    ConferenceManager& manager_;
    EngineStats stats_;

    int mainEpoll_ = -1, completionEpoll_ = -1, wakeFd_ = -1, signalFd_ = -1;
    std::vector<Listener> listeners_;
    std::vector<SocketObj*> pendingAccepts_;  // main thread
    int64_t acceptPausedUntil_ = 0;           // main thread
    int maxConnections_ = 0;                  // set by run
    std::atomic<int> openConnections_{0};     // accepted and not yet freed
    std::thread completionThread_;
    std::atomic<bool> stopping_{false};

    std::mutex closeMutex_;
    std::vector<ConnRef> closeRequests_;  // guarded by closeMutex_

    std::vector<SocketObj*> toFree_;  // completion thread, freed at the end of a pass

    std::mutex freeSocketsMutex_;
    SocketObj* freeSockets_ = nullptr;                // guarded by freeSocketsMutex_
    std::vector<std::unique_ptr<SocketObj>> allSockets_;  // guarded by freeSocketsMutex_

    std::mutex freeBuffersMutex_;
    BufferObj* freeBuffers_ = nullptr;  // guarded by freeBuffersMutex_
    std::size_t freeBufferCount_ = 0;
    static constexpr std::size_t kMaxFreeBuffers = 4096;
};

}  // namespace QVN
