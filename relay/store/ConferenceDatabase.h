// ConferenceDatabase: looks conferences up by name in the table "conference" of the MariaDB
// (MySQL) database named in dbcfg.xml, through MariaDB Connector/C. The relay only reads the
// table. Each lookup thread has a slot of its own: one kept-open connection with its prepared
// statement, reopened when it fails. lookupConference may run on several threads at once as
// long as each uses its own slot; interrupt may be called from any thread.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/locking/Mutex.h"
#include "relay/store/ServerConfig.h"

struct st_mysql;
struct st_mysql_stmt;

namespace QVN {

// One row; NULL columns read as the empty text.
struct ConferenceRow {
    std::u16string name, topic, homepage, password, presenterPassword;
};

// What the conference manager needs of the database; the fuzz targets put a stand-in here.
class ConferenceLookup {
public:
    enum class Status { Found, NotFound, Failed };
    virtual ~ConferenceLookup() = default;
    // Looks the name up with the connection of `slot` (0 to slots() - 1).
    virtual Status lookupConference(std::u16string_view name, ConferenceRow& row, std::size_t slot) = 0;
    virtual std::size_t slots() const { return 1; }
    // Makes lookups that are waiting for the database fail now, and every later one at once
    // (program end).
    virtual void interrupt() {}
};

class ConferenceDatabase final : public ConferenceLookup {
public:
    ConferenceDatabase(DbConfig config, std::size_t slots);
    ~ConferenceDatabase() override;
    ConferenceDatabase(const ConferenceDatabase&) = delete;
    ConferenceDatabase& operator=(const ConferenceDatabase&) = delete;

    const DbConfig& config() const { return config_; }

    // Uses the slot's open connection, or opens one; a connection that fails is closed and,
    // if it had been open before, opened afresh once. The driver's error goes to stderr once
    // per outage: the next failure after a success reports again.
    Status lookupConference(std::u16string_view name, ConferenceRow& row, std::size_t slot) override;
    std::size_t slots() const override { return slots_.size(); }
    void interrupt() override;

    // Seconds a connect, a read or a write may take before the lookup fails.
    static constexpr unsigned kTimeoutS = 2;

private:
    struct Slot {
        ::st_mysql* mysql = nullptr;
        ::st_mysql_stmt* stmt = nullptr;
        locking::Mutex fdMutex;  // fd against interrupt
        int fd MV_GUARDED_BY(fdMutex) = -1;
    };
    bool connect(Slot& s, std::string& error);
    void disconnect(Slot& s);
    // Runs the prepared statement; false on a database error (in `error`).
    bool query(Slot& s, const std::string& key, ConferenceRow& row, Status& status, std::string& error);
    void report(const std::string& error);

    DbConfig config_;
    std::vector<std::unique_ptr<Slot>> slots_;
    std::atomic<bool> outage_{false};
    std::atomic<bool> interrupted_{false};
};

}  // namespace QVN
