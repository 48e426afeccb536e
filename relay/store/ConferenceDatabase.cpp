/*
 * Answers conference lookups from a MariaDB table through per-slot connections. lookupConference
 * picks the slot and retries, connect opens a TCP connection and prepares the one SELECT, query
 * binds the name and copies five columns into a ConferenceRow, and disconnect tears it down. Each
 * slot publishes its socket under fdMutex so interrupt, on another thread, can shut it down and
 * wake a blocked read. outage_ limits reports to one per run of failures.
 */
#include "relay/store/ConferenceDatabase.h"

#include <mysql.h>
#include <sys/socket.h>

#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "wire/Utf.h"

namespace QVN {

namespace {

// The name goes in as a bound parameter, never into the SQL text, so quotes in it match only
// themselves.
constexpr char kQuery[] =
    "SELECT NAME, TOPIC, HOMEPAGE, PASSWORD, PPASSWORD FROM conference WHERE NAME = ?";
// A name longer than the column can hold (255 characters of up to 4 bytes) names nothing.
constexpr std::size_t kMaxNameBytes = 255 * 4;

}  // namespace

ConferenceDatabase::ConferenceDatabase(DbConfig config, std::size_t slots) : config_(std::move(config)) {
    // At least one slot, so slot % slots_.size() in lookupConference never divides by zero.
    for (std::size_t i = 0; i < std::max<std::size_t>(1, slots); ++i) slots_.push_back(std::make_unique<Slot>());
}

ConferenceDatabase::~ConferenceDatabase() {
    for (auto& s : slots_) disconnect(*s);
}

void ConferenceDatabase::report(const std::string& error) {
    // Once per outage: a database that is down must not write a line for every join.
    if (outage_.exchange(true)) return;
    std::fprintf(stderr, "Could not open database: %s\n", error.c_str());
    std::fflush(stderr);
}

void ConferenceDatabase::interrupt() {
    // The flag is set before the sockets are shut down; a connect that publishes its socket after
    // this loop sees the flag and shuts the socket down itself.
    interrupted_ = true;
    for (auto& s : slots_) {
        locking::MutexLock g(s->fdMutex);
        if (s->fd >= 0) ::shutdown(s->fd, SHUT_RDWR);
    }
}

void ConferenceDatabase::disconnect(Slot& s) {
    {
        locking::MutexLock g(s.fdMutex);
        // The descriptor is forgotten under the lock before mysql_close, so interrupt never shuts
        // down a number the system may already have given to another socket.
        s.fd = -1;
    }
    if (s.stmt) mysql_stmt_close(s.stmt);
    s.stmt = nullptr;
    if (s.mysql) mysql_close(s.mysql);
    s.mysql = nullptr;
}

bool ConferenceDatabase::connect(Slot& s, std::string& error) {
    // Starts from a closed slot, and every failure below disconnects again, so a slot is either
    // open with a prepared statement or has a null handle.
    disconnect(s);
    s.mysql = mysql_init(nullptr);
    if (!s.mysql) {
        error = "out of memory";
        return false;
    }
    // The client library would take "localhost" for its Unix socket; the database is
    // configured by host and port, so always go over TCP.
    unsigned int protocol = MYSQL_PROTOCOL_TCP;
    mysql_optionsv(s.mysql, MYSQL_OPT_PROTOCOL, &protocol);
    // A database that does not answer delays joins only, and not for long.
    unsigned int timeout = kTimeoutS;
    mysql_optionsv(s.mysql, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
    mysql_optionsv(s.mysql, MYSQL_OPT_READ_TIMEOUT, &timeout);
    mysql_optionsv(s.mysql, MYSQL_OPT_WRITE_TIMEOUT, &timeout);
    mysql_optionsv(s.mysql, MYSQL_SET_CHARSET_NAME, "utf8mb4");

    unsigned int port = 0;
    const std::string& p = config_.port;
    // The whole text must be digits in range: "7781" gives 7781, "77x" stops early and fails the
    // end check, "70000" fails the range check.
    auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), port);
    if (ec != std::errc() || end != p.data() + p.size() || port > 65535) {
        error = "invalid port " + p;
        disconnect(s);
        return false;
    }
    if (!mysql_real_connect(s.mysql, config_.server.c_str(), config_.uid.c_str(), config_.pwd.c_str(),
                            config_.database.c_str(), port, nullptr, 0)) {
        error = mysql_error(s.mysql);
        disconnect(s);
        return false;
    }
    {
        locking::MutexLock g(s.fdMutex);
        s.fd = static_cast<int>(mysql_get_socket(s.mysql));
        if (interrupted_ && s.fd >= 0) ::shutdown(s.fd, SHUT_RDWR);
    }
    s.stmt = mysql_stmt_init(s.mysql);
    // sizeof kQuery counts the terminating zero, hence the minus one.
    if (!s.stmt || mysql_stmt_prepare(s.stmt, kQuery, sizeof kQuery - 1) != 0) {
        error = s.stmt ? mysql_stmt_error(s.stmt) : mysql_error(s.mysql);
        disconnect(s);
        return false;
    }
    return true;
}

bool ConferenceDatabase::query(Slot& s, const std::string& key, ConferenceRow& row, Status& status,
                               std::string& error) {
    MYSQL_STMT* stmt = s.stmt;
    // Frees the stored result on every return path, so the statement can run again on the next
    // lookup.
    struct ResultGuard {
        MYSQL_STMT* s;
        ~ResultGuard() { mysql_stmt_free_result(s); }
    } guard{stmt};
    auto fail = [&] {
        error = mysql_stmt_error(stmt);
        return false;
    };
    MYSQL_BIND param{};
    unsigned long keyLength = key.size();
    param.buffer_type = MYSQL_TYPE_STRING;
    param.buffer = const_cast<char*>(key.data());
    param.buffer_length = keyLength;
    param.length = &keyLength;
    if (mysql_stmt_bind_param(stmt, &param) != 0) return fail();
    if (mysql_stmt_execute(stmt) != 0) return fail();

    constexpr int kColumns = 5;
    std::array<std::vector<char>, kColumns> buffers;
    std::array<MYSQL_BIND, kColumns> result{};
    std::array<unsigned long, kColumns> lengths{};
    std::array<my_bool, kColumns> isNull{}, truncated{};
    for (int i = 0; i < kColumns; ++i) {
        // Each column first gets 1024 bytes; longer values are read again below.
        buffers[i].resize(1024);
        result[i].buffer_type = MYSQL_TYPE_STRING;
        result[i].buffer = buffers[i].data();
        result[i].buffer_length = buffers[i].size();
        result[i].length = &lengths[i];
        result[i].is_null = &isNull[i];
        result[i].error = &truncated[i];
    }
    if (mysql_stmt_bind_result(stmt, result.data()) != 0) return fail();
    if (mysql_stmt_store_result(stmt) != 0) return fail();

    int rc = mysql_stmt_fetch(stmt);
    if (rc == MYSQL_NO_DATA) {
        status = Status::NotFound;
        return true;
    }
    // Only 1 is an error here; any other value, such as the library's truncation code, goes on to
    // the length checks.
    if (rc == 1) return fail();
    std::array<std::u16string*, kColumns> out{&row.name, &row.topic, &row.homepage, &row.password,
                                              &row.presenterPassword};
    for (int i = 0; i < kColumns; ++i) {
        if (isNull[i]) {
            out[i]->clear();
            continue;
        }
        if (lengths[i] > buffers[i].size()) {
            // Longer than the first buffer: fetch the whole column again.
            buffers[i].resize(lengths[i]);
            MYSQL_BIND again{};
            again.buffer_type = MYSQL_TYPE_STRING;
            again.buffer = buffers[i].data();
            again.buffer_length = buffers[i].size();
            again.length = &lengths[i];
            if (mysql_stmt_fetch_column(stmt, &again, static_cast<unsigned>(i), 0) != 0) return fail();
        }
        *out[i] = wire::utf8ToUtf16(std::string_view(buffers[i].data(), lengths[i]));
    }
    status = Status::Found;
    return true;
}

ConferenceDatabase::Status ConferenceDatabase::lookupConference(std::u16string_view name, ConferenceRow& row,
                                                                std::size_t slot) {
    if (interrupted_) return Status::Failed;
    std::string key = wire::utf16ToUtf8(name);
    // A key over 1020 bytes cannot match a row, so it is answered without touching the database.
    if (key.size() > kMaxNameBytes) return Status::NotFound;
    Slot& s = *slots_[slot % slots_.size()];
    std::string error;
    // Trace: an open connection whose query fails is closed, and the second pass reconnects and
    // queries once more; a slot that had to connect first gets one pass only.
    for (int attempt = 0; attempt < 2 && !interrupted_; ++attempt) {
        bool wasOpen = s.mysql != nullptr;
        if (!wasOpen && !connect(s, error)) break;
        Status status = Status::Failed;
        if (query(s, key, row, status, error)) {
            // A success ends the outage, so the next failure is reported again.
            outage_ = false;
            return status;
        }
        disconnect(s);
        // A kept-open connection may have been ended by the server meanwhile (its idle
        // time-out, a restart): one more try on a fresh one.
        if (!wasOpen) break;
    }
    // Failures caused by interrupt are not reported.
    if (!interrupted_) report(error);
    return Status::Failed;
}

}  // namespace QVN
