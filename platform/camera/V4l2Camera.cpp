/*
 * Drives a real camera through libv4l2. open scans the device nodes for the first one that
 * captures video. configure asks for RGB24 at a size and rate and records the size, stride and
 * buffer size the driver settled on. start runs a thread that polls the descriptor, reads whole
 * frames and hands them on with row padding removed. stop raises an atomic flag, which the loop
 * checks at least every 200 ms, and then joins the thread.
 */
#include "platform/camera/V4l2Camera.h"

#include <fcntl.h>
#include <libv4l2.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace camera {

namespace {

int xioctl(int fd, unsigned long request, void* arg) {
    int r;
    // Repeats the call when a signal interrupts it, so callers see only real errors.
    do r = v4l2_ioctl(fd, request, arg);
    while (r == -1 && errno == EINTR);
    return r;
}

}  // namespace

V4l2Camera::~V4l2Camera() {
    stop();
    closeDevice();
}

void V4l2Camera::setWhy(std::string text) {
    std::lock_guard lock(whyMutex_);
    why_ = std::move(text);
}

std::string V4l2Camera::why() const {
    std::lock_guard lock(whyMutex_);
    return why_;
}

void V4l2Camera::closeDevice() {
    if (fd_ >= 0) v4l2_close(fd_);
    fd_ = -1;
}

bool V4l2Camera::open() {
    closeDevice();
    bool anyNode = false;
    for (int i = 0; i < 64; ++i) {
        char path[256];
        std::snprintf(path, sizeof path, pattern_.c_str(), i);
        const int fd = v4l2_open(path, O_RDWR | O_NONBLOCK);
        if (fd < 0) {
            // A node that exists but cannot be opened still counts. That way the message tells "no
            // capture device" apart from "no device at all".
            if (errno != ENOENT) anyNode = true;
            continue;
        }
        anyNode = true;
        v4l2_capability cap{};
        if (xioctl(fd, VIDIOC_QUERYCAP, &cap) == 0) {
            // Uses the node's own capabilities when the driver provides them, and otherwise the
            // device's.
            const uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
            if ((caps & V4L2_CAP_VIDEO_CAPTURE) && (caps & (V4L2_CAP_READWRITE | V4L2_CAP_STREAMING))) {
                fd_ = fd;
                description_ = reinterpret_cast<const char*>(cap.card);
                if (description_.empty()) description_ = path;
                return true;
            }
        }
        v4l2_close(fd);
    }
    setWhy(anyNode ? "no video capture device among the video nodes" : "no video device");
    return false;
}

bool V4l2Camera::configure(int width, int height, double framesPerSecond) {
    if (fd_ < 0) {
        setWhy("no device open");
        return false;
    }
    v4l2_format fmt{};
    fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    fmt.fmt.pix.width = static_cast<uint32_t>(width);
    fmt.fmt.pix.height = static_cast<uint32_t>(height);
    fmt.fmt.pix.pixelformat = V4L2_PIX_FMT_RGB24;
    fmt.fmt.pix.field = V4L2_FIELD_ANY;
    // The driver may change the request; if it returns another pixel format, RGB24 is not
    // available.
    if (xioctl(fd_, VIDIOC_S_FMT, &fmt) != 0 || fmt.fmt.pix.pixelformat != V4L2_PIX_FMT_RGB24) {
        setWhy(std::string("the device offers no RGB24 format: ") + std::strerror(errno));
        return false;
    }
    const int w = static_cast<int>(fmt.fmt.pix.width), h = static_cast<int>(fmt.fmt.pix.height);
    if (w <= 0 || h <= 0 || w > kMaxFrameWidth || h > kMaxFrameHeight) {
        setWhy("the device settled on an unusable size");
        return false;
    }
    width_ = w;
    height_ = h;
    // Rows may be padded. Stride and image size are never below what width × 3 × height needs, so
    // later reads and copies stay in range.
    stride_ = std::max<int>(static_cast<int>(fmt.fmt.pix.bytesperline), w * 3);
    imageSize_ = std::max<std::size_t>(fmt.fmt.pix.sizeimage, static_cast<std::size_t>(stride_) * h);
    // The frame interval is a wish: many devices keep their own rate, and the gate copes.
    v4l2_streamparm parm{};
    parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    parm.parm.capture.timeperframe.numerator = 1000;
    // 15 frames per second becomes 1000/15000 s per frame; the call's result is ignored.
    parm.parm.capture.timeperframe.denominator = static_cast<uint32_t>(std::lround(framesPerSecond * 1000));
    xioctl(fd_, VIDIOC_S_PARM, &parm);
    return true;
}

bool V4l2Camera::start(FrameCallback onFrame) {
    // Joins any earlier stream, so only one reading thread uses the descriptor.
    stop();
    if (fd_ < 0 || width_ <= 0) {
        setWhy("not configured");
        return false;
    }
    stopping_ = false;
    thread_ = std::thread([this, cb = std::move(onFrame)] { run(cb); });
    return true;
}

void V4l2Camera::stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
}

void V4l2Camera::run(FrameCallback onFrame) {
    std::vector<uint8_t> raw(imageSize_);
    std::vector<uint8_t> packed(static_cast<std::size_t>(width_) * height_ * 3);
    const std::size_t row = static_cast<std::size_t>(width_) * 3;
    while (!stopping_) {
        pollfd p{fd_, POLLIN, 0};
        const int ready = ::poll(&p, 1, 200);  // wakes now and then to see the stop flag
        if (ready < 0 && errno != EINTR) {
            setWhy(std::string("poll: ") + std::strerror(errno));
            return;
        }
        if (ready <= 0) continue;
        if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) {
            setWhy("the device went away");
            return;
        }
        const ssize_t n = v4l2_read(fd_, raw.data(), raw.size());
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR) continue;
            setWhy(std::string("read: ") + std::strerror(errno));  // ENODEV when unplugged
            return;
        }
        // Skips a short read. The last row needs only width × 3 bytes, not a full stride: at width
        // 640, stride 2048 and height 480, that is 2048 × 479 + 1920 bytes.
        if (static_cast<std::size_t>(n) < static_cast<std::size_t>(stride_) * (height_ - 1) + row) continue;
        const uint8_t* frame = raw.data();
        // With padded rows the frame is copied row by row into a packed buffer, because Frame
        // expects rows exactly width × 3 bytes apart.
        if (static_cast<std::size_t>(stride_) != row) {
            for (int y = 0; y < height_; ++y)
                std::memcpy(&packed[y * row], raw.data() + static_cast<std::size_t>(y) * stride_, row);
            frame = packed.data();
        }
        onFrame(Frame{{frame, row * height_}, width_, height_});
    }
}

}  // namespace camera
