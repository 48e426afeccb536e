// Y4mCamera: a virtual camera that loops a YUV4MPEG2 clip (4:2:0, any size up to
// kMaxFrameWidth × kMaxFrameHeight) at the clip's own frame rate, converting each frame to
// RGB24. Its size is the clip's, whatever is asked: the grabber's gate and scaling then
// treat its frames as they treat a camera's.
//
// Threads: as CaptureSource. Y4mReader is single-threaded.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "platform/camera/ClockedCamera.h"

namespace camera {

// Reads a Y4M stream frame by frame and loops at its end.
class Y4mReader {
public:
    // Reads and checks the stream header; false with why() on a bad or unsupported file.
    bool open(const std::string& path);
    int width() const { return width_; }
    int height() const { return height_; }
    double framesPerSecond() const { return rate_; }
    // The next frame as RGB24 (width × height × 3 bytes), back to the first frame after the
    // last; false on a damaged file or one without frames.
    bool next(std::vector<uint8_t>& rgb);
    const std::string& why() const { return why_; }

private:
    bool fail(std::string text);
    bool readFrame(std::vector<uint8_t>& rgb);

    std::ifstream in_;
    std::streampos firstFrame_{};
    int width_ = 0;
    int height_ = 0;
    double rate_ = 30;
    std::vector<uint8_t> yuv_;
    std::string why_;
};

class Y4mCamera : public ClockedCamera {
public:
    explicit Y4mCamera(std::string path) : path_(std::move(path)) {}
    ~Y4mCamera() override { stop(); }  // the stream calls produce() until it ends
    bool open() override;
    std::string description() const override { return "virtual camera: " + path_; }
    bool configure(int width, int height, double framesPerSecond) override;
    int width() const override { return reader_.width(); }
    int height() const override { return reader_.height(); }

protected:
    bool produce(uint64_t index, std::vector<uint8_t>& rgb) override;

private:
    std::string path_;
    Y4mReader reader_;
};

}  // namespace camera
