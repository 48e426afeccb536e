// ServiceLog: the service program's log file next to the program, one entry per message with
// the local date and time; any thread may write, entries never interleave.
#pragma once

#include <cstdarg>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

namespace hosting {

class ServiceLog {
public:
    // The log file of a program: its full path with a four-character extension (".exe") removed
    // when there is one, then ".log".
    static std::filesystem::path pathFor(std::string_view programPath);

    // echo: also write each message to standard error (the journal under systemd).
    explicit ServiceLog(std::filesystem::path file, bool echo = true);

    // Appends "MM/DD/YYYY, hh:mm:ss\n    " followed by the formatted message.
    void printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void write(std::string_view message);

    const std::filesystem::path& file() const { return file_; }

private:
    std::filesystem::path file_;
    bool echo_;
    std::mutex lock_;
};

}  // namespace hosting
