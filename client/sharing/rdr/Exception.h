// rdr::Exception: the single error type of the byte streams; a fixed text buffer so that
// throwing never allocates. Immutable after construction; any thread may read it.
#pragma once

#include <exception>
#include <string_view>

namespace rdr {

class Exception : public std::exception {
public:
    static constexpr std::size_t maxText = 255;

    // Text is "rdr::Exception: " followed by the message, cut to 255 characters.
    explicit Exception(std::string_view message) noexcept {
        std::size_t n = 0;
        append(n, "rdr::Exception");
        append(n, ": ");
        append(n, message);
        text_[n] = '\0';
    }

    const char* what() const noexcept override { return text_; }
    const char* str() const noexcept { return text_; }

private:
    void append(std::size_t& n, std::string_view part) noexcept {
        for (char c : part) {
            if (n >= maxText) return;
            text_[n++] = c;
        }
    }
    char text_[maxText + 1];
};

}  // namespace rdr
