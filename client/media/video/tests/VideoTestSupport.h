// Helpers of the video tests: pictures of the test pattern, packets coded from them, waiting
// on a condition with a generous limit.
#pragma once

#include <chrono>
#include <cmath>
#include <functional>
#include <thread>
#include <vector>

#include "client/media/video/FrameScaling.h"
#include "client/media/video/VideoEncoder.h"
#include "client/media/video/VideoPacketHeader.h"
#include "platform/camera/PatternCamera.h"

namespace videotest {

// Frame `index` of the pattern as the encoder takes it (bottom-up BGR).
inline std::vector<uint8_t> patternPicture(int w, int h, uint64_t index) {
    // Both buffers hold w*h three-byte pixels. scaleToPicture gets equal source and target sizes,
    // with a source row stride of w*3 bytes.
    std::vector<uint8_t> rgb(std::size_t(w) * h * 3), out(rgb.size());
    camera::drawPattern(rgb, w, h, index, 0);
    media::scaleToPicture(rgb, w, h, std::size_t(w) * 3, w, h, out);
    return out;
}

// An entry is added to both vectors only when the encoder returns output, so packets[i] belongs to
// pictures[i]. A frame that yields nothing leaves no entry, so an index may differ from the frame
// number.
struct CodedStream {
    std::vector<std::vector<uint8_t>> packets;
    std::vector<std::vector<uint8_t>> pictures;  // the sources, bottom-up BGR
};

inline CodedStream codePattern(int w, int h, int frames, int quantiser, uint16_t firstSequence = 1,
                               uint32_t firstTick = 1000) {
    CodedStream s;
    media::VideoEncoder enc;
    enc.setQuantiser(quantiser);
    // If the encoder cannot be created, the stream comes back with no packets and no pictures.
    if (!enc.create(w, h)) return s;
    for (int i = 0; i < frames; ++i) {
        auto pic = patternPicture(w, h, uint64_t(i));
        auto out = enc.encode(pic);
        if (!out) continue;
        // Sequence and tick follow the frame index, so a skipped frame leaves a gap. With the
        // defaults, frame 3 gets sequence 4 and tick 1198, and the uint16_t cast wraps a sequence
        // past 65535 to 0.
        s.packets.push_back(media::buildVideoPacket(out->keyFrame, uint16_t(firstSequence + i),
                                                    firstTick + uint32_t(i) * 66, w, h, out->data));
        s.pictures.push_back(std::move(pic));
    }
    return s;
}

// Compares every byte against a peak of 255. Buffers of different sizes or empty ones give 0, and
// identical buffers give 99. When each byte is off by 1, the mean squared error is 1, giving about
// 48.1.
inline double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size() || a.empty()) return 0;
    double se = 0;
    for (std::size_t i = 0; i < a.size(); ++i) se += double(int(a[i]) - int(b[i])) * (int(a[i]) - int(b[i]));
    if (se == 0) return 99;
    return 10 * std::log10(255.0 * 255.0 * double(a.size()) / se);
}

// Checks done at least once, then every 5 ms on the steady clock. Returns false only if it still
// fails after the limit has passed.
inline bool waitFor(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace videotest
