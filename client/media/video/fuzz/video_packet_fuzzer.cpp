// Fuzz target: a video packet as it arrives from the network (after the participant number):
// the header reader, then the decoder entry with the size the header gives.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "client/media/video/VideoDecoder.h"
#include "client/media/video/VideoPacketHeader.h"
#include "client/media/video/VideoPanel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::span<const uint8_t> packet(data, size);
    const auto view = media::readVideoPacket(packet);
    if (!view) return 0;
    const auto& h = view->header;
    if (h.width <= 0 || h.height <= 0 || h.width > media::kMaxPictureWidth || h.height > media::kMaxPictureHeight)
        std::abort();
    if (view->data.data() + view->data.size() > data + size) std::abort();
    (void)media::VideoPanel::decodable(h.keyFrame, h.sequence, 0);
    media::VideoDecoder decoder;
    if (!decoder.create(h.width, h.height)) return 0;
    // Twice: the second call decodes against the state the first left.
    decoder.decode(view->data);
    decoder.decode(view->data);
    if (!decoder.guardIntact() || decoder.picture().size() != std::size_t(h.width) * h.height * 3) std::abort();
    return 0;
}
