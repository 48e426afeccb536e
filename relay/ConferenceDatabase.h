// ConferenceDatabase: looks conferences up by name in the table "conference" of the MariaDB
// (MySQL) database named in dbcfg.xml, through MariaDB Connector/C with a prepared statement
// that binds the name. The relay only reads the table. One object for the program; lookups
// run only on the conference manager's worker thread.
#pragma once

#include <optional>
#include <string>

#include "relay/ServerConfig.h"

struct st_mysql;

namespace QVN {

// One row; NULL columns read as the empty text.
struct ConferenceRow {
    std::u16string name, topic, homepage, password, presenterPassword;
};

// What the conference manager needs of the database; the fuzz target puts a stand-in here.
class ConferenceLookup {
public:
    enum class Status { Found, NotFound, Failed };
    virtual ~ConferenceLookup() = default;
    virtual Status lookupConference(std::u16string_view name, ConferenceRow& row) = 0;
};

class ConferenceDatabase final : public ConferenceLookup {
public:
    explicit ConferenceDatabase(DbConfig config);
    ~ConferenceDatabase();
    ConferenceDatabase(const ConferenceDatabase&) = delete;
    ConferenceDatabase& operator=(const ConferenceDatabase&) = delete;

    const DbConfig& config() const { return config_; }

    // Connects afresh (the previous connection is closed first), so a database that was down
    // is tried again at the next lookup. On failure the driver's error goes to stderr.
    Status lookupConference(std::u16string_view name, ConferenceRow& row) override;

private:
    bool connect();
    void disconnect();

    DbConfig config_;
    ::st_mysql* mysql_ = nullptr;
};

}  // namespace QVN
