// The viewer's exception family: Exception carries a text; WarningException is shown to the
// user as information, QuietException is dropped silently, ErrorException ends the viewer.
// Plain values; any thread.
#pragma once

#include <stdexcept>
#include <string>

class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& text) : std::runtime_error(text) {}
};

class WarningException : public Exception {
public:
    using Exception::Exception;
};

class QuietException : public Exception {
public:
    using Exception::Exception;
};

class ErrorException : public Exception {
public:
    using Exception::Exception;
};
