// QvnServerWin: the relay server. Reads servercfg.xml and dbcfg.xml from the current folder,
// then accepts tunnel links until SIGTERM or SIGINT, on which it stops in order and ends with
// exit code 0 (so does a start-up failure, after its message).
#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <string_view>

#include "relay/ConferenceDatabase.h"
#include "relay/ConferenceDirectory.h"
#include "relay/ConferenceManager.h"
#include "relay/NetServer.h"
#include "relay/ParticipantDirectory.h"
#include "relay/ServerConfig.h"

namespace {

void raiseFileLimit() {
    rlimit lim{};
    if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
        lim.rlim_cur = lim.rlim_max;
        setrlimit(RLIMIT_NOFILE, &lim);
    }
}

}  // namespace

constexpr const char* kUsage =
    "Usage: QvnServerWin\n"
    "The Marivolte Meeting relay. It reads servercfg.xml (SERVER: confAddr, confPort; default\n"
    "0.0.0.0 port 7780) and dbcfg.xml (DB: server, port, database, uid, pwd; default localhost\n"
    "7781 qvvms qvmcp) from the current folder, and runs until SIGTERM or SIGINT.\n";

int main(int argc, char** argv) {
    if (argc > 1 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    // The relay takes no arguments: one given is a mistake, not something to ignore.
    if (argc > 1) {
        std::fprintf(stderr, "QvnServerWin: unknown argument %s\n", argv[1]);
        std::fputs(kUsage, stderr);
        return 2;
    }
    // Before any thread starts, so that only the main loop receives the stop signals.
    QVN::NetServer::blockStopSignals();
    setvbuf(stdout, nullptr, _IOLBF, 0);
    raiseFileLimit();

    QVN::ParticipantDirectory participants;
    QVN::ConferenceDirectory conferences;
    QVN::ConferenceDatabase database(QVN::readDbConfig("dbcfg.xml"));
    const QVN::DbConfig& db = database.config();
    std::printf("Conference database: host %s, port %s, database %s, user %s\n", db.server.c_str(),
                db.port.c_str(), db.database.c_str(), db.uid.c_str());
    QVN::ConferenceManager manager(participants, conferences, database);
    manager.start();
    {
        QVN::NetServer server(participants, manager);
        QVN::ServerConfig cfg = QVN::readServerConfig("servercfg.xml");
        server.bindAddress = cfg.address;
        server.bindPort = cfg.port;
        server.run();
        // Connections first, then the worker, which may still be sending through the engine.
        server.shutdown();
        manager.stop();
    }
    conferences.clearAll();
    std::fflush(stdout);
    return 0;
}
