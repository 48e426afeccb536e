/*
 * Wraps one Xvid encoder instance: the constructor allocates the rotating output buffers, create
 * opens an instance for one picture size, encode turns one BGR picture into a bitstream in the
 * next buffer, and destroy releases the instance. create must succeed before encode yields
 * anything. If allocation failed, buffers_ stays empty and every encode returns none. The returned
 * span points into a buffer that is reused four calls later.
 */
#include "client/media/video/VideoEncoder.h"

#include <xvid.h>

#include <new>

#include "client/media/video/XvidLibrary.h"

namespace media {

VideoEncoder::VideoEncoder() {
    try {
        // Four buffers of a million bytes each. On bad_alloc all of them are dropped, so
        // buffersAllocated reports false instead of a partial set remaining.
        buffers_.resize(kOutputBuffers);
        for (auto& b : buffers_) b.resize(kOutputBufferSize);
    } catch (const std::bad_alloc&) {
        buffers_.clear();
    }
}

VideoEncoder::~VideoEncoder() { destroy(); }

bool VideoEncoder::create(int width, int height) {
    // Releases any earlier instance first, so create can be called again for a new size. destroy
    // clears created_, which is why it is set again here before the checks.
    destroy();
    created_ = true;
    width_ = width;
    height_ = height;
    if (width <= 0 || height <= 0 || !initXvid()) return false;
    xvid_enc_create_t c{};
    c.version = xvidApiVersion();
    c.profile = XVID_PROFILE_AS_L4;  // 0xF4
    c.width = width;
    c.height = height;
    c.num_zones = 0;
    c.zones = nullptr;
    c.num_plugins = 0;
    c.plugins = nullptr;
    c.num_threads = 0;
    c.max_bframes = 0;
    c.global = 0;
    // fincr / fbase gives a time base of 1/10 second, whatever rate setFrameRate was given.
    c.fincr = 1;
    c.fbase = 10;
    c.max_key_interval = 30;
    c.frame_drop_ratio = 0;
    c.bquant_ratio = 150;
    c.bquant_offset = 100;
    // On success Xvid stores the new instance in c.handle. A negative result leaves handle_ null.
    if (xvid_encore(nullptr, XVID_ENC_CREATE, &c, nullptr) < 0) return false;
    handle_ = c.handle;
    // Rotation restarts at the first buffer for the new instance.
    next_ = 0;
    return true;
}

void VideoEncoder::destroy() {
    if (handle_) xvid_encore(handle_, XVID_ENC_DESTROY, nullptr, nullptr);
    handle_ = nullptr;
    created_ = false;
}

std::optional<VideoEncoder::Output> VideoEncoder::encode(std::span<const uint8_t> picture,
                                                         std::optional<int> keyFrameQuantiser) {
    if (!created_ || !handle_ || buffers_.empty()) return std::nullopt;
    // A 320 × 240 picture needs at least 320 × 240 × 3 = 230400 bytes. Extra bytes are ignored.
    if (picture.size() < static_cast<std::size_t>(width_) * height_ * 3) return std::nullopt;
    // Only one encode runs at a time: a caller that finds busy_ already set gets none instead of
    // waiting. busy_ is cleared as soon as Xvid returns.
    if (busy_.exchange(true)) return std::nullopt;
    std::vector<uint8_t>& out = buffers_[static_cast<std::size_t>(next_)];
    // The buffer is claimed before encoding, so a failed encode still advances the rotation.
    next_ = (next_ + 1) % kOutputBuffers;

    xvid_enc_frame_t f{};
    f.version = xvidApiVersion();
    f.vol_flags = 0;
    f.quant_intra_matrix = nullptr;  // default matrices
    f.quant_inter_matrix = nullptr;
    f.par = XVID_PAR_11_VGA;  // square pixels, so standard decoders read a valid header
    f.fincr = 0;
    f.vop_flags = XVID_VOP_HALFPEL | XVID_VOP_INTER4V | XVID_VOP_TRELLISQUANT | XVID_VOP_HQACPRED;  // 0x8E
    f.motion = XVID_ME_ADVANCEDDIAMOND16 | XVID_ME_ADVANCEDDIAMOND8 | XVID_ME_HALFPELREFINE16 |
               XVID_ME_HALFPELREFINE8 | XVID_ME_EXTSEARCH16 | XVID_ME_EXTSEARCH8 | XVID_ME_CHROMA_PVOP |
               XVID_ME_CHROMA_BVOP;  // 0x3C53
    f.input.csp = XVID_CSP_BGR;
    f.input.plane[0] = const_cast<uint8_t*>(picture.data());
    // One packed plane, three bytes per pixel.
    f.input.stride[0] = width_ * 3;
    // A key-frame request forces an intra frame at the given quantiser. Otherwise Xvid picks the
    // frame type and the quantiser last set by setQuantiser is used.
    f.type = keyFrameQuantiser ? XVID_TYPE_IVOP : XVID_TYPE_AUTO;
    f.quant = keyFrameQuantiser ? *keyFrameQuantiser : quantiser_.load();
    f.bitstream = out.data();
    f.length = -1;
    xvid_enc_stats_t stats{};
    stats.version = xvidApiVersion();
    const int n = xvid_encore(handle_, XVID_ENC_ENCODE, &f, &stats);
    busy_ = false;
    // Xvid returns the number of bytes written. Zero or negative means no output, and a count
    // larger than the buffer is refused.
    if (n <= 0 || static_cast<std::size_t>(n) > out.size()) return std::nullopt;
    // keyFrame is read from Xvid's out_flags, so it is also true when XVID_TYPE_AUTO chose an
    // intra frame.
    return Output{std::span<const uint8_t>(out.data(), static_cast<std::size_t>(n)), (f.out_flags & XVID_KEYFRAME) != 0};
}

}  // namespace media
