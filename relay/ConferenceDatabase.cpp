/*
 * Reads one conference row by name from the database through a prepared statement that binds the
 * name. Each lookup calls connect(), which closes any previous connection, sets TCP, timeouts and
 * the utf8mb4 character set, and then connects; that connection stays open until the next lookup
 * or destruction. The name goes from UTF-16 to UTF-8 as the bound parameter. The five columns come
 * back through 1024-byte buffers, any longer column is fetched again at full length, and each is
 * converted back to UTF-16. Driver errors are printed to stderr and give Failed.
 */
#include "relay/ConferenceDatabase.h"

#include <mysql.h>

#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <vector>

#include "wire/Utf.h"

namespace QVN {

namespace {

constexpr char kQuery[] =
    "SELECT NAME, TOPIC, HOMEPAGE, PASSWORD, PPASSWORD FROM conference WHERE NAME = ?";
// A name longer than the column can hold (255 characters of up to 4 bytes) names nothing.
constexpr std::size_t kMaxNameBytes = 255 * 4;

// Every error goes through here with the same prefix, whether it came from connecting, preparing,
// executing or fetching.
void reportError(const char* what) {
    std::fprintf(stderr, "Could not open database: %s\n", what);
    std::fflush(stderr);
}

}  // namespace

ConferenceDatabase::ConferenceDatabase(DbConfig config) : config_(std::move(config)) {}

ConferenceDatabase::~ConferenceDatabase() { disconnect(); }

void ConferenceDatabase::disconnect() {
    if (mysql_) {
        mysql_close(mysql_);
        mysql_ = nullptr;
    }
}

// Returns false with mysql_ null on any failure, so disconnect() and later calls see no half-open
// handle.
bool ConferenceDatabase::connect() {
    disconnect();
    mysql_ = mysql_init(nullptr);
    if (!mysql_) {
        reportError("out of memory");
        return false;
    }
    // The client library would take "localhost" for its Unix socket; the database is
    // configured by host and port, so always go over TCP.
    unsigned int protocol = MYSQL_PROTOCOL_TCP;
    mysql_optionsv(mysql_, MYSQL_OPT_PROTOCOL, &protocol);
    // A database that does not answer must not hold joins, leaves and chat up for long.
    unsigned int connectTimeout = 3, ioTimeout = 5;
    mysql_optionsv(mysql_, MYSQL_OPT_CONNECT_TIMEOUT, &connectTimeout);
    mysql_optionsv(mysql_, MYSQL_OPT_READ_TIMEOUT, &ioTimeout);
    mysql_optionsv(mysql_, MYSQL_OPT_WRITE_TIMEOUT, &ioTimeout);
    mysql_optionsv(mysql_, MYSQL_SET_CHARSET_NAME, "utf8mb4");

    unsigned int port = 0;
    const std::string& p = config_.port;
    // The whole string must parse as an unsigned number: an empty string, a sign, trailing text or
    // a value over 65535 (for example "65536") is refused before any connection is tried.
    auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), port);
    if (ec != std::errc() || end != p.data() + p.size() || port > 65535) {
        reportError(("invalid port " + p).c_str());
        disconnect();
        return false;
    }
    if (!mysql_real_connect(mysql_, config_.server.c_str(), config_.uid.c_str(), config_.pwd.c_str(),
                            config_.database.c_str(), port, nullptr, 0)) {
        reportError(mysql_error(mysql_));
        disconnect();
        return false;
    }
    return true;
}

ConferenceDatabase::Status ConferenceDatabase::lookupConference(std::u16string_view name,
                                                                ConferenceRow& row) {
    // The connection is tried before the length check, so an unreachable database gives Failed
    // even for a name that is too long.
    if (!connect()) return Status::Failed;
    std::string key = wire::utf16ToUtf8(name);
    // For example, 300 characters of 4 UTF-8 bytes each make 1200 bytes, which is over 1020, so
    // the result is NotFound without any query.
    if (key.size() > kMaxNameBytes) return Status::NotFound;

    MYSQL_STMT* stmt = mysql_stmt_init(mysql_);
    if (!stmt) {
        reportError(mysql_error(mysql_));
        return Status::Failed;
    }
    // Closes the statement on every return from here on, the failing ones included.
    struct StmtGuard {
        MYSQL_STMT* s;
        ~StmtGuard() { mysql_stmt_close(s); }
    } guard{stmt};
    auto fail = [&] {
        reportError(mysql_stmt_error(stmt));
        return Status::Failed;
    };

    // sizeof counts the terminating NUL, which is not part of the statement text.
    if (mysql_stmt_prepare(stmt, kQuery, sizeof kQuery - 1) != 0) return fail();

    MYSQL_BIND param{};
    unsigned long keyLength = key.size();
    param.buffer_type = MYSQL_TYPE_STRING;
    param.buffer = key.data();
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

    // Only the first row is read. MYSQL_DATA_TRUNCATED is not treated as an error: the loop below
    // fetches any column whose length exceeds its buffer again.
    int rc = mysql_stmt_fetch(stmt);
    if (rc == MYSQL_NO_DATA) return Status::NotFound;
    if (rc == 1) return fail();
    std::array<std::u16string*, kColumns> out{&row.name, &row.topic, &row.homepage, &row.password,
                                              &row.presenterPassword};
    for (int i = 0; i < kColumns; ++i) {
        if (isNull[i]) {
            out[i]->clear();
            continue;
        }
        // lengths holds the column's full length even when only part of it fit; for example, a
        // 3000-byte topic grows its buffer from 1024 to 3000 and is fetched again from offset 0.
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
    return Status::Found;
}

}  // namespace QVN
