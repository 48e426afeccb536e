/*
 * Reads a YUV4MPEG2 clip and serves it as a clocked virtual camera. Y4mReader::open parses the
 * stream header for size, rate and colour space, remembers where the first frame starts and sizes
 * one YUV buffer. next reads one frame into that buffer, converts it to RGB24, and at the end of
 * the file seeks back to the first frame. Y4mCamera opens the reader, takes the clip's rate in
 * configure and pulls one frame per produce() call, ignoring the frame index.
 */
#include "platform/camera/Y4mCamera.h"

#include <algorithm>
#include <sstream>

namespace camera {

namespace {

constexpr std::size_t kMaxHeaderLine = 1024;

// Reads up to a newline, which is dropped. Returns false at end of input before a newline, or when
// the line grows past kMaxHeaderLine bytes.
bool readLine(std::istream& in, std::string& line) {
    line.clear();
    for (char c; in.get(c);) {
        if (c == '\n') return true;
        if (line.size() >= kMaxHeaderLine) return false;
        line.push_back(c);
    }
    return false;
}

uint8_t clamp(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

}  // namespace

bool Y4mReader::fail(std::string text) {
    why_ = std::move(text);
    return false;
}

bool Y4mReader::open(const std::string& path) {
    in_ = std::ifstream(path, std::ios::binary);
    if (!in_) return fail("cannot open " + path);
    std::string header;
    if (!readLine(in_, header) || header.rfind("YUV4MPEG2 ", 0) != 0) return fail("not a YUV4MPEG2 file: " + path);
    std::istringstream tokens(header.substr(10));
    std::string t;
    width_ = height_ = 0;
    rate_ = 30;
    // Each token is a tag letter followed by its value; unknown tags are skipped.
    while (tokens >> t) {
        const std::string v = t.substr(1);
        switch (t[0]) {
        case 'W': width_ = std::atoi(v.c_str()); break;
        case 'H': height_ = std::atoi(v.c_str()); break;
        case 'F': {
            long n = 0, d = 0;
            // F30000:1001 gives about 29.97; a zero or malformed ratio keeps the default 30.
            if (std::sscanf(v.c_str(), "%ld:%ld", &n, &d) == 2 && n > 0 && d > 0) rate_ = double(n) / double(d);
            break;
        }
        case 'C':
            if (v.rfind("420", 0) != 0) return fail("only 4:2:0 clips are supported, not C" + v);
            break;
        default: break;
        }
    }
    if (width_ <= 0 || height_ <= 0 || width_ > kMaxFrameWidth || height_ > kMaxFrameHeight)
        return fail("unsupported picture size in " + path);
    if (!(rate_ >= 1 && rate_ <= 120)) rate_ = 30;
    firstFrame_ = in_.tellg();
    // Each chroma plane holds one sample per 2 × 2 block, rounded up. A 5 × 3 picture has 3 × 2 =
    // 6 per plane, so a frame is 15 + 12 = 27 bytes.
    const std::size_t chroma = static_cast<std::size_t>((width_ + 1) / 2) * ((height_ + 1) / 2);
    yuv_.resize(static_cast<std::size_t>(width_) * height_ + 2 * chroma);
    return true;
}

bool Y4mReader::readFrame(std::vector<uint8_t>& rgb) {
    std::string line;
    // End of file returns false without a message, which next() takes as the signal to loop.
    if (!readLine(in_, line)) return false;
    if (line.rfind("FRAME", 0) != 0) return fail("damaged frame header");
    in_.read(reinterpret_cast<char*>(yuv_.data()), static_cast<std::streamsize>(yuv_.size()));
    if (in_.gcount() != static_cast<std::streamsize>(yuv_.size())) return fail("truncated frame");
    // BT.601, studio range, in 16.16 fixed point.
    const int cw = (width_ + 1) / 2;
    const uint8_t* yp = yuv_.data();
    const uint8_t* up = yp + static_cast<std::size_t>(width_) * height_;
    const uint8_t* vp = up + static_cast<std::size_t>(cw) * ((height_ + 1) / 2);
    rgb.resize(static_cast<std::size_t>(width_) * height_ * 3);
    for (int y = 0; y < height_; ++y)
        for (int x = 0; x < width_; ++x) {
            const int c = 76309 * (yp[static_cast<std::size_t>(y) * width_ + x] - 16);
            const std::size_t ci = static_cast<std::size_t>(y / 2) * cw + x / 2;
            const int u = up[ci] - 128, v = vp[ci] - 128;
            uint8_t* p = &rgb[(static_cast<std::size_t>(y) * width_ + x) * 3];
            // Black (Y 16, U and V 128) gives c = 0 and all channels 0. Y 235 gives c = 16711671,
            // which rounds to 255.
            p[0] = clamp((c + 104597 * v + 32768) >> 16);
            p[1] = clamp((c - 25675 * u - 53279 * v + 32768) >> 16);
            p[2] = clamp((c + 132201 * u + 32768) >> 16);
        }
    return true;
}

bool Y4mReader::next(std::vector<uint8_t>& rgb) {
    if (!in_.is_open()) return fail("not open");
    if (readFrame(rgb)) return true;
    if (!why_.empty()) return false;
    // The end: loop to the first frame (a file without frames fails here too).
    in_.clear();
    in_.seekg(firstFrame_);
    if (readFrame(rgb)) return true;
    return why_.empty() ? fail("no frames") : false;
}

bool Y4mCamera::open() {
    if (!reader_.open(path_)) {
        setWhy(reader_.why());
        return false;
    }
    return true;
}

bool Y4mCamera::configure(int, int, double) {
    // The clip's size and rate stand, as a camera with one format would.
    if (width() <= 0) {
        setWhy("not open");
        return false;
    }
    setRate(reader_.framesPerSecond());
    return true;
}

bool Y4mCamera::produce(uint64_t, std::vector<uint8_t>& rgb) {
    if (reader_.next(rgb)) return true;
    setWhy(reader_.why());
    return false;
}

}  // namespace camera
