// Feeds arbitrary bytes to the frame decoder in pieces whose sizes come from the input, and
// checks that every frame it returns lies inside what was fed and respects the bound.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "wire/FrameDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint32_t bound = 1u << (data[0] % 20);
    const std::size_t piece = 1 + data[1] % 64;
    wire::FrameDecoder decoder(bound);
    std::size_t fed = 0, taken = 0;
    for (std::size_t pos = 2; pos < size; pos += piece) {
        const std::size_t n = std::min(piece, size - pos);
        decoder.feed({data + pos, n});
        fed += n;
        while (auto frame = decoder.next()) {
            if (frame->payload.size() > bound) std::abort();
            taken += 5 + frame->payload.size();
        }
        if (!decoder.bad() && taken + decoder.buffered() != fed) std::abort();
    }
    return 0;
}
