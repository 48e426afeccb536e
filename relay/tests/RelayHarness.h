// Test harness for end-to-end tests of the relay: runs the real QvnServerWin in a temporary
// folder with its own configuration files on a free loopback port, writes conference rows into
// the real MariaDB (127.0.0.1:7781, started by ./run test), and plays tunnel clients over real
// sockets. Blocking calls with time-outs; one thread per client object.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "wire/Bytes.h"

namespace relaytest {

using namespace std::chrono_literals;
using Ms = std::chrono::milliseconds;

uint16_t freePort();
uint16_t databasePort();

// A conference row; std::nullopt stores NULL.
struct Row {
    std::string name;
    std::optional<std::string> topic, homepage, password, presenterPassword;
};
// Inserts or replaces the row (as the database's root user); fails the test on error.
void putConference(const Row& row);
// A conference name unique to this test process.
std::string uniqueName(const std::string& base);

class RelayProcess {
public:
    struct Options {
        bool writeServerCfg = true;
        bool writeDbCfg = true;
        std::optional<std::string> address = "127.0.0.1";  // none: no confAddr element
        uint16_t port = 0;      // 0: a free one
        uint16_t dbPort = 0;    // 0: the test database
        std::string dbHost = "127.0.0.1";
        unsigned long fileLimit = 0;  // hard limit on open files for the relay; 0: inherited
        std::string extraServerCfg;   // more elements for servercfg.xml
    };
    RelayProcess();
    explicit RelayProcess(Options o);
    ~RelayProcess();
    RelayProcess(const RelayProcess&) = delete;

    uint16_t port() const { return port_; }
    // Waits until the relay accepts connections; false if it ended first.
    bool waitListening(Ms timeout = 10s);
    // Sends the signal (SIGTERM by default), then waits; returns the exit code (-1 when the
    // process ended by a signal or did not end in time).
    int stop(Ms timeout = 20s, int signal = 15);
    int pid() const { return pid_; }
    // Waits for the process to end by itself.
    int waitExit(Ms timeout);
    std::string out() const;
    std::string err() const;
    const std::filesystem::path& folder() const { return dir_; }

private:
    void start();
    Options options_;
    std::filesystem::path dir_;
    uint16_t port_ = 0;
    int pid_ = -1;
    int exitCode_ = -1;
};

struct Frame {
    uint8_t type = 0;
    wire::Bytes payload;
    std::u16string text() const;  // UTF-16LE payload as text
    std::string utf8() const;
};

// The TLS side of a TunnelClient, made by startTls (RelayHarnessTls.cpp, linked only into the
// tests that speak TLS, so the others need no OpenSSL).
class TunnelTls {
public:
    virtual ~TunnelTls() = default;
    // As recv on a non-blocking socket: the count, 0 at the end, -1 (errno EAGAIN: nothing yet).
    virtual long read(char* into, std::size_t size) = 0;
    // Writes everything, waiting while the socket is full; false on failure.
    virtual bool write(std::span<const uint8_t> bytes) = 0;
    // Decrypted bytes already held (poll does not see them).
    virtual bool pending() = 0;
};

class TunnelClient {
public:
    explicit TunnelClient(uint16_t port);
    // Connects from the given local address (any of 127.0.0.0/8 reaches the relay), so that
    // the relay sees another peer.
    TunnelClient(uint16_t port, const char* sourceAddress);
    ~TunnelClient();
    TunnelClient(TunnelClient&& o) noexcept;
    TunnelClient(const TunnelClient&) = delete;

    bool connected() const { return fd_ >= 0; }
    // Runs a TLS handshake on the connection (no certificate check: the relay is the test's
    // own); from then on everything goes through TLS. False when the handshake failed.
    bool startTls(Ms timeout = 5s);
    void sendRaw(std::string_view bytes);
    void sendRaw(std::span<const uint8_t> bytes);
    // Reads exactly n bytes; fewer when the peer closed or the time ran out.
    std::string readExactly(std::size_t n, Ms timeout = 5s);
    // Reads the 102-byte link reply head; true when it matches byte for byte.
    bool readLinkReply(Ms timeout = 5s);
    std::optional<Frame> readFrame(Ms timeout = 5s);
    // Reads frames until one of `type` arrives (others are skipped); none on time-out.
    std::optional<Frame> readFrameOfType(uint8_t type, Ms timeout = 5s);
    // True when nothing arrives within the time.
    bool quiet(Ms time = 300ms);
    // True when the peer closed the connection within the time (bytes before are skipped).
    bool closedByPeer(Ms timeout = 5s);
    void close();
    void sendFrame(uint8_t type, std::span<const uint8_t> payload);
    void sendText(uint8_t type, std::u16string_view xml);

private:
    int fd_ = -1;
    std::unique_ptr<TunnelTls> tls_;
    std::string pending_;  // bytes read and not yet consumed
    bool fill(Ms timeout);
    // One read from the socket or the TLS session: the count, 0 at its end, -1 on failure or
    // when nothing came (errno EAGAIN).
    long receiveSome(char* into, std::size_t size);
};

// A participant with both links open through greeting heads.
struct Member {
    std::u16string tunnelId;
    TunnelClient down, up;
    Member(uint16_t port, std::u16string tunnelId, std::u16string_view conference);
    Member(uint16_t port, std::u16string tunnelId, std::u16string_view conference, const char* sourceAddress);
    // Links to the given ports, each over TLS when asked (a relay's TLS port; RelayHarnessTls.cpp).
    Member(uint16_t downPort, bool downTls, uint16_t upPort, bool upTls, std::u16string tunnelId,
           std::u16string_view conference);
    // Sends JoinRequest and reads the reply (JoinAccepted or JoinRefused).
    std::optional<Frame> join(std::u16string_view cname, std::u16string_view csid,
                              std::u16string_view uname);
    // Joins and reads JoinAccepted, ParticipantList (and PresenterChanged) and ChatHistory;
    // returns the frames in order (empty on refusal).
    std::vector<Frame> joinFully(std::u16string_view cname, std::u16string_view csid,
                                 std::u16string_view uname);
};

std::u16string u16(std::string_view utf8);

// A MariaDB server of the test's own (empty data folder, no grant tables, so qvmcp/kelm get
// in) on a free port, holding qvvms.conference; it can be frozen with SIGSTOP. Stopped and
// removed by the destructor.
class PrivateDatabase {
public:
    PrivateDatabase();
    ~PrivateDatabase();
    PrivateDatabase(const PrivateDatabase&) = delete;
    bool ready() const { return ready_; }
    uint16_t port() const { return port_; }
    void put(const Row& row);
    void freeze();
    void thaw();

private:
    std::filesystem::path dir_;
    uint16_t port_ = 0;
    int pid_ = -1;
    bool ready_ = false;
    bool frozen_ = false;
};

// Stops the relay and expects the orderly end: exit code 0 and no sanitizer report.
void expectCleanStop(RelayProcess& relay);

}  // namespace relaytest
