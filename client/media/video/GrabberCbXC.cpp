#include "client/media/video/GrabberCbXC.h"

#include "client/media/video/FrameScaling.h"

namespace media {

void GrabberCbXC::prepare(int actualWidth, int actualHeight, int targetWidth, int targetHeight) {
    actualW_ = actualWidth;
    srcW_ = actualWidth & ~7;
    srcH_ = actualHeight;
    dstW_ = targetWidth;
    dstH_ = targetHeight;
}

void GrabberCbXC::onFrame(const camera::Frame& frame) {
    if (!enabled_) return;
    if (frame.width != actualW_ || frame.height != srcH_ || srcW_ <= 0) return;
    if (!gate_.accept(clock_())) return;
    auto block = std::make_unique<std::vector<uint8_t>>(static_cast<std::size_t>(dstW_) * dstH_ * 3);
    // Rows are the camera's real pitch apart; only the first srcW columns are sampled.
    if (!scaleToPicture(frame.rgb, srcW_, srcH_, static_cast<std::size_t>(frame.width) * 3, dstW_, dstH_, *block))
        return;
    // The parameter carries the picture's size, so a frame left over from another size is
    // recognised and dropped by the capture thread.
    queue_.post(Command{kFrameCommand, int64_t(dstW_) << 16 | dstH_, std::move(block)});
}

}  // namespace media
