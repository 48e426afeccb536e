// RendererClient: the client's end of the document renderer child. Starts the child on first
// use with one end of a socket pair, sends one request at a time and waits for its answer
// with a time-out. A child that dies, answers badly or is too slow is killed and reaped; the
// next request starts a new one, and crashed() tells the caller once that it happened.
// One thread at a time (the document view's; the owner serialises its calls).
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include <sys/types.h>

#include "client/documents/RendererProtocol.h"

namespace documents {

class RendererClient {
public:
    struct Options {
        std::string program;     // the renderer program
        std::string profileDir;  // LibreOffice's user profile folder
        std::chrono::milliseconds startTimeout{60000};  // office start-up (a new profile takes seconds)
        std::chrono::milliseconds requestTimeout{10000};
    };
    // The renderer beside the running program, the profile under $XDG_CACHE_HOME (or the
    // environment's MARIVOLTE_DOC_RENDERER and MARIVOLTE_DOC_PROFILE).
    static Options defaultOptions();

    explicit RendererClient(Options options);
    ~RendererClient();  // kills and reaps the child
    RendererClient(const RendererClient&) = delete;
    RendererClient& operator=(const RendererClient&) = delete;

    // Starts the child when none runs; false when it cannot start or does not report ready.
    bool ensureStarted();
    // Sends the request and returns the answer; none on failure (the child is then gone).
    // timeout 0 means the options' request time-out.
    std::optional<docproto::Message> call(docproto::Type type, std::span<const std::uint8_t> body,
                                          std::chrono::milliseconds timeout = std::chrono::milliseconds(0));
    // The child's process id, 0 when none runs.
    pid_t pid() const { return pid_; }
    // True once after the child was lost while a request was in flight or it was found dead.
    bool takeCrashed();
    // Why the last call failed.
    const std::string& lastError() const { return lastError_; }

private:
    void kill();

    Options options_;
    pid_t pid_ = 0;
    int fd_ = -1;
    bool crashed_ = false;
    std::string lastError_;
};

}  // namespace documents
