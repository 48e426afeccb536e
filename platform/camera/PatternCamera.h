// PatternCamera: a virtual camera that draws a moving test pattern: eight colour bars over
// the upper two thirds, and below them a square that moves one step per frame, the frame
// counter and the wall clock (HH:MM:SS). It delivers exactly the size it is asked for, at
// the rate it is asked for, like a camera that supports every format.
//
// Threads: as CaptureSource. drawPattern is a pure function, callable from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <span>

#include "platform/camera/ClockedCamera.h"

namespace camera {

// The bars, left to right: white, yellow, cyan, green, magenta, red, blue, black.
inline constexpr std::array<std::array<uint8_t, 3>, 8> kPatternBars{{
    {255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
    {255, 0, 255}, {255, 0, 0}, {0, 0, 255}, {0, 0, 0},
}};

// Draws frame `index` into `rgb` (width × height × 3 bytes, top row first); the clock shows
// `wallClock` (seconds since the epoch, local time).
void drawPattern(std::span<uint8_t> rgb, int width, int height, uint64_t index, std::time_t wallClock);

class PatternCamera : public ClockedCamera {
public:
    ~PatternCamera() override { stop(); }  // the stream calls produce() until it ends
    bool open() override { return true; }
    std::string description() const override { return "virtual camera: test pattern"; }
    bool configure(int width, int height, double framesPerSecond) override;
    int width() const override { return width_; }
    int height() const override { return height_; }

protected:
    bool produce(uint64_t index, std::vector<uint8_t>& rgb) override;

private:
    int width_ = 0;
    int height_ = 0;
};

}  // namespace camera
