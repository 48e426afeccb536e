#include "client/media/video/VideoDecoder.h"

#include <sys/mman.h>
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
    width_ = width;
    height_ = height;
    if (!mapOutput() || !openXvid()) {
        destroy();
        return false;
    }
    return true;
}

bool VideoDecoder::openXvid() {
    xvid_dec_create_t c{};
    c.version = xvidApiVersion();
    // Given dimensions make the decoder refuse a stream that announces another size.
    c.width = width_;
    c.height = height_;
    if (xvid_decore(nullptr, XVID_DEC_CREATE, &c, nullptr) < 0) return false;
    handle_ = c.handle;
    return true;
}

bool VideoDecoder::mapOutput() {
    // Rows at our stride for the tallest picture Xvid may believe in, plus its widest row.
    const std::size_t stride = std::size_t(width_) * 3;
    outputBytes_ = stride * kXvidMaxDimension + kXvidMaxDimension * 3 + kGuardBytes;
    void* p = mmap(nullptr, outputBytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) {
        outputBytes_ = 0;
        return false;
    }
    output_ = static_cast<uint8_t*>(p);
    resetGuard();
    return true;
}

void VideoDecoder::unmapOutput() {
    if (output_) munmap(output_, outputBytes_);
    output_ = nullptr;
    outputBytes_ = 0;
}

void VideoDecoder::resetGuard() { std::fill_n(output_ + pictureBytes(), kGuardBytes, kGuardValue); }

bool VideoDecoder::guardIntact() const {
    if (!output_) return true;
    const uint8_t* guard = output_ + pictureBytes();
    return std::all_of(guard, guard + kGuardBytes, [](uint8_t b) { return b == kGuardValue; });
}

void VideoDecoder::destroy() {
    if (handle_) xvid_decore(handle_, XVID_DEC_DESTROY, nullptr, nullptr);
    handle_ = nullptr;
    unmapOutput();
}

namespace {

// Reads bits most significant first; past the end it yields zeros and says so.
class BitReader {
public:
    explicit BitReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    uint32_t read(int count) {
        uint32_t v = 0;
        for (int i = 0; i < count; ++i) {
            const std::size_t byte = bit_ / 8;
            const int b = byte < bytes_.size() ? (bytes_[byte] >> (7 - bit_ % 8)) & 1 : 0;
            if (byte >= bytes_.size()) overrun_ = true;
            v = (v << 1) | static_cast<uint32_t>(b);
            ++bit_;
        }
        return v;
    }
    bool overrun() const { return overrun_; }

private:
    std::span<const uint8_t> bytes_;
    std::size_t bit_ = 0;
    bool overrun_ = false;
};

// The picture size a video object layer header (the bytes after its start code) announces,
// or nothing when it is not a whole rectangular-layer header.
bool readLayerSize(std::span<const uint8_t> header, int& width, int& height) {
    BitReader r(header);
    r.read(1);      // random accessible
    r.read(8);      // object type
    int verid = 1;
    if (r.read(1)) {  // layer identifier
        verid = static_cast<int>(r.read(4));
        r.read(3);
    }
    if (r.read(4) == 15) r.read(16);  // extended pixel aspect ratio
    if (r.read(1)) {                   // control parameters
        r.read(3);
        if (r.read(1)) r.read(79);     // buffer parameters with their markers
    }
    const uint32_t shape = r.read(2);
    if (shape == 3 && verid != 1) r.read(4);
    r.read(1);
    const uint32_t resolution = r.read(16);
    r.read(1);
    if (r.read(1)) {  // fixed rate: the increment takes as many bits as the resolution needs
        int bits = 1;
        while (bits < 16 && (1u << bits) < resolution) ++bits;
        r.read(bits);
    }
    if (shape != 0) return false;
    r.read(1);
    width = static_cast<int>(r.read(13));
    r.read(1);
    height = static_cast<int>(r.read(13));
    return !r.overrun();
}

// True when every video object layer header in the data announces exactly width × height:
// the decoder resizes itself on any other, and would then write a picture of that size.
bool layersKeepSize(std::span<const uint8_t> data, int width, int height) {
    for (std::size_t i = 0; i + 3 < data.size(); ++i) {
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1 || (data[i + 3] & 0xF0) != 0x20) continue;
        int w = 0, h = 0;
        if (!readLayerSize(data.subspan(i + 4), w, h) || w != width || h != height) return false;
    }
    return true;
}

}  // namespace

bool VideoDecoder::decode(std::span<const uint8_t> packetData) {
    if (!handle_) return false;
    if (!layersKeepSize(packetData, width_, height_)) return false;
    input_.assign(packetData.begin(), packetData.end());
    input_.resize(packetData.size() + kInputPadding, 0);
    std::span<const uint8_t> data = std::span<const uint8_t>(input_).first(packetData.size());
    while (!data.empty()) {
        xvid_dec_frame_t f{};
        f.version = xvidApiVersion();
        f.general = 0;
        f.bitstream = const_cast<uint8_t*>(data.data());
        f.length = static_cast<int>(data.size());
        f.output.csp = XVID_CSP_BGR;
        f.output.plane[0] = output_;
        f.output.stride[0] = width_ * 3;
        xvid_dec_stats_t stats{};
        stats.version = xvidApiVersion();
        const int used = xvid_decore(handle_, XVID_DEC_DECODE, &f, &stats);
        if (!guardIntact()) {
            // Xvid took the picture for a larger one (inside our mapping, so nothing else
            // was touched): its state is not to be trusted, so it starts afresh, and the
            // pages it wrote are handed back.
            create(width_, height_);
            return false;
        }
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
