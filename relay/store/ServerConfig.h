// Reading servercfg.xml (listening address and port) and dbcfg.xml (conference database
// location and credentials) from the relay's current folder. Main thread, at start-up.
// A missing or unreadable file, an absent element, an element without text and a value over
// its length limit all keep the default.
#pragma once

#include <filesystem>
#include <string>

namespace QVN {

struct ServerConfig {
    std::u16string address = u"0.0.0.0";  // confAddr, at most 255 characters
    std::u16string port = u"7780";        // confPort, at most 19 characters
    // linkAddressCheck: "0" or "off" lets uplinks bind from another address than their
    // downlink's (clients behind proxy farms that use several addresses).
    bool linkAddressCheck = true;
    // receiveBudgetMB: total of the partial frames and heads held for all connections.
    std::size_t receiveBudgetMB = 64;
    // confThreads: completion loops; 0 (the default): one per core.
    unsigned confThreads = 0;
};

struct DbConfig {
    std::string server = "localhost";  // the loopback host name; always reached over TCP
    std::string port = "7781";
    std::string database = "qvvms";
    std::string uid = "qvmcp";
    std::string pwd = "kelm";
};

ServerConfig readServerConfig(const std::filesystem::path& file);
DbConfig readDbConfig(const std::filesystem::path& file);

}  // namespace QVN
