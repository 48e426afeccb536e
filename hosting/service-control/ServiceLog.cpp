/*
 * Formats messages and appends each one, with a local time stamp, to a file that is opened and
 * closed for every entry. The message can also be echoed to standard error. printf only formats,
 * while write holds the lock over both the file and the echo.
 */
#include "hosting/service-control/ServiceLog.h"

#include <cstdio>
#include <ctime>
#include <vector>

namespace hosting {

std::filesystem::path ServiceLog::pathFor(std::string_view programPath) {
    std::string base(programPath);
    // Removes any three-character extension after a dot: "/srv/relay.exe" and "/srv/relay" both
    // give "/srv/relay.log".
    if (base.size() >= 4 && base[base.size() - 4] == '.') base.resize(base.size() - 4);
    return base + ".log";
}

ServiceLog::ServiceLog(std::filesystem::path file, bool echo) : file_(std::move(file)), echo_(echo) {}

void ServiceLog::printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    // The first pass only measures, and it consumes a copy so that args is still unread for the
    // second pass. When n is zero or negative, text stays empty, yet an entry holding only the
    // stamp is still written.
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text;
    if (n > 0) {
        std::vector<char> buf(static_cast<size_t>(n) + 1);
        std::vsnprintf(buf.data(), buf.size(), format, args);
        text.assign(buf.data(), static_cast<size_t>(n));
    }
    va_end(args);
    write(text);
}

void ServiceLog::write(std::string_view message) {
    std::lock_guard guard(lock_);
    std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    char stamp[64];
    // tm_mon counts from 0 and tm_year from 1900. No newline is added after the message, and the
    // echo carries no stamp.
    std::snprintf(stamp, sizeof stamp, "%02d/%02d/%04d, %02d:%02d:%02d\n    ", t.tm_mon + 1, t.tm_mday,
                  t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
    if (FILE* f = std::fopen(file_.c_str(), "a")) {
        std::fputs(stamp, f);
        std::fwrite(message.data(), 1, message.size(), f);
        std::fclose(f);
    } else if (echo_) {
        std::fprintf(stderr, "cannot append to the log file %s\n", file_.c_str());
    }
    if (echo_) {
        std::fwrite(message.data(), 1, message.size(), stderr);
        std::fflush(stderr);
    }
}

}  // namespace hosting
