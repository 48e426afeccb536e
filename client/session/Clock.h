// The client's millisecond tick: CLOCK_MONOTONIC in milliseconds. Safe on any thread.
#pragma once

#include <cstdint>
#include <ctime>

namespace session {

inline uint64_t tickMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

}  // namespace session
