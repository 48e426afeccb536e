// RateGate: passes camera frames at the preset's rate whatever the camera's own rate: a
// frame is accepted when now ≥ last accepted + 1000 / rate − 10 ms (computed in floating
// point, then truncated); the 10 ms allowance keeps jitter from halving the rate.
// setRate from any thread; accept on the camera's streaming thread only.
#pragma once

#include <atomic>
#include <cstdint>

namespace media {

class RateGate {
public:
    void setRate(float framesPerSecond) { rate_ = framesPerSecond; }
    float rate() const { return rate_; }
    bool accept(uint64_t nowMs) {
        const float rate = rate_;
        if (!(rate > 0)) return false;
        const double due = static_cast<double>(last_) + 1000.0 / rate - 10.0;
        if (static_cast<double>(nowMs) < static_cast<double>(static_cast<int64_t>(due))) return false;
        last_ = nowMs;
        return true;
    }

private:
    std::atomic<float> rate_{15};
    uint64_t last_ = 0;
};

}  // namespace media
