// QvnServerWin: the relay server. Reads servercfg.xml and dbcfg.xml from the current folder,
// then accepts tunnel links until SIGTERM or SIGINT, on which it stops in order and ends with
// exit code 0 (so does a start-up failure, after its message).
//
// The one place the relay is built, in the order its rooms depend on each other: the store
// (configuration, conference database), the meeting (directories, conference manager and its
// threads), the engine (loops, connections), and the links, whose head readers the engine
// makes for every connection through the factory it is given.
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "relay/engine/NetServer.h"
#include "relay/engine/TlsStream.h"
#include "relay/links/RequestParser.h"
#include "relay/meeting/ConferenceDirectory.h"
#include "relay/meeting/ConferenceManager.h"
#include "relay/meeting/ParticipantDirectory.h"
#include "relay/store/ConferenceDatabase.h"
#include "relay/store/ServerConfig.h"
#include "version/Version.h"
#include "wire/Utf.h"

namespace {

void raiseFileLimit() {
    rlimit lim{};
    if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
        lim.rlim_cur = lim.rlim_max;
        setrlimit(RLIMIT_NOFILE, &lim);
    }
}

}  // namespace

void usage(std::FILE* out) {
    std::fprintf(out,
                 "Usage: QvnServerWin [--conf-threads N]\n"
                 "The Marivolte Meeting relay. It reads servercfg.xml (SERVER: confAddr, confPort; default\n"
                 "0.0.0.0 port 7780; linkAddressCheck 1; receiveBudgetMB 64; confThreads 0; tlsPort,\n"
                 "tlsCertificate, tlsKey: a TLS port with that PEM certificate chain and key, none by\n"
                 "default; tlsHandshakeSeconds 10) and dbcfg.xml\n"
                 "(DB: server, port, database, uid, pwd; default localhost 7781 qvvms qvmcp) from the current\n"
                 "folder, and runs until SIGTERM or SIGINT.\n"
                 "  --conf-threads N   completion loops (1 to 64; overrides confThreads; 0 or absent: one\n"
                 "                     per core)\n");
}

int main(int argc, char** argv) {
    if (marivolte::versionRequested(argc, argv, "QvnServerWin")) return 0;
    unsigned confThreads = 0;
    bool confThreadsGiven = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        if (a == "--help" || a == "-h") {
            usage(stdout);
            return 0;
        }
        if (a == "--conf-threads" && i + 1 < argc) {
            std::string_view v = argv[++i];
            if (!v.empty() && v.size() <= 2 && v.find_first_not_of("0123456789") == std::string_view::npos &&
                std::stoi(std::string(v)) <= 64) {
                confThreads = static_cast<unsigned>(std::stoi(std::string(v)));
                confThreadsGiven = true;
                continue;
            }
        }
        std::fprintf(stderr, "QvnServerWin: bad argument %s\n", argv[i]);
        usage(stderr);
        return 2;
    }
    // Before any thread starts, so that only the main loop receives the stop signals.
    QVN::NetServer::blockStopSignals();
    setvbuf(stdout, nullptr, _IOLBF, 0);
    raiseFileLimit();

    // Two lookup threads, each with its own kept-open database connection.
    QVN::ConferenceDatabase database(QVN::readDbConfig("dbcfg.xml"), 2);
    const QVN::DbConfig& db = database.config();
    std::printf("Conference database: host %s, port %s, database %s, user %s\n", db.server.c_str(),
                db.port.c_str(), db.database.c_str(), db.uid.c_str());
    QVN::ParticipantDirectory participants;
    QVN::ConferenceDirectory conferences;
    QVN::ConferenceManager manager(participants, conferences, database);
    manager.start();
    {
        QVN::NetServer server;
        QVN::ServerConfig cfg = QVN::readServerConfig("servercfg.xml");
        server.bindAddress = cfg.address;
        server.bindPort = cfg.port;
        server.receiveBudget = cfg.receiveBudgetMB * 1024 * 1024;
        server.confThreads = confThreadsGiven ? confThreads : cfg.confThreads;
        participants.checkPeerAddress = cfg.linkAddressCheck;
        if (!cfg.tlsPort.empty()) {
            const std::string port = wire::utf16ToUtf8(cfg.tlsPort);
            std::string error;
            if (cfg.tlsCertificate.empty() || cfg.tlsKey.empty())
                error = "tlsCertificate and tlsKey must both name PEM files";
            else
                server.tlsContext = QVN::TlsServerContext::load(cfg.tlsCertificate, cfg.tlsKey, error);
            if (server.tlsContext) {
                server.tlsPort = cfg.tlsPort;
                server.tlsHandshakeTimeoutMs = int64_t{cfg.tlsHandshakeSeconds} * 1000;
            } else {
                std::printf("TLS port %s not opened: %s; serving the plain port only\n", port.c_str(), error.c_str());
            }
        }
        server.run(QVN::linkHandlerFactory(server, participants, manager));
        // Connections first, then the worker, which may still be sending through the engine.
        server.shutdown();
        if (!manager.stop()) {
            // A lookup thread is still inside the database library (a database that does not
            // answer): end now rather than wait for its time-out.
            std::fflush(stdout);
            std::fflush(stderr);
            _exit(0);
        }
    }
    conferences.clearAll();
    std::fflush(stdout);
    return 0;
}
