#include "client/media/video/VideoDecoder.h"

#include <xvid.h>

#include <algorithm>
#include <cstdlib>
#include <new>

#include "client/media/video/VideoPacketHeader.h"
#include "client/media/video/XvidLibrary.h"

namespace media {

VideoDecoder::~VideoDecoder() { destroy(); }

bool VideoDecoder::create(int width, int height) {
    destroy();
    if (width <= 0 || height <= 0 || width > kMaxPictureWidth || height > kMaxPictureHeight || !initXvid())
        return false;
    try {
        output_.assign(static_cast<std::size_t>(width) * height * 3 + kGuardBytes, 0);
        std::fill(output_.end() - kGuardBytes, output_.end(), kGuardValue);
    } catch (const std::bad_alloc&) {
        return false;
    }
    xvid_dec_create_t c{};
    c.version = xvidApiVersion();
    // Given dimensions make the decoder refuse a stream that announces another size.
    c.width = width;
    c.height = height;
    if (xvid_decore(nullptr, XVID_DEC_CREATE, &c, nullptr) < 0) return false;
    handle_ = c.handle;
    width_ = width;
    height_ = height;
    return true;
}

bool VideoDecoder::guardIntact() const {
    if (output_.size() < kGuardBytes) return true;
    return std::all_of(output_.end() - kGuardBytes, output_.end(), [](uint8_t b) { return b == kGuardValue; });
}

void VideoDecoder::destroy() {
    if (handle_) xvid_decore(handle_, XVID_DEC_DESTROY, nullptr, nullptr);
    handle_ = nullptr;
}

bool VideoDecoder::decode(std::span<const uint8_t> data) {
    if (!handle_) return false;
    while (!data.empty()) {
        xvid_dec_frame_t f{};
        f.version = xvidApiVersion();
        f.general = 0;
        f.bitstream = const_cast<uint8_t*>(data.data());
        f.length = static_cast<int>(data.size());
        f.output.csp = XVID_CSP_BGR;
        f.output.plane[0] = output_.data();
        f.output.stride[0] = width_ * 3;
        xvid_dec_stats_t stats{};
        stats.version = xvidApiVersion();
        const int used = xvid_decore(handle_, XVID_DEC_DECODE, &f, &stats);
        // The decoder wrote past the picture: memory is no longer trustworthy.
        if (!guardIntact()) std::abort();
        // A stream header with another size: nothing of this packet may be written.
        if (stats.type == XVID_TYPE_VOL && (stats.data.vol.width != width_ || stats.data.vol.height != height_))
            return false;
        if (stats.type > 0) return true;
        if (used <= 0) return false;
        data = data.subspan(std::min<std::size_t>(static_cast<std::size_t>(used), data.size()));
    }
    return false;
}

}  // namespace media
