// Decoding a link's byte stream: a realistic mix of audio, sharing, chat and keep-alive
// frames, fed in TCP-sized pieces, through both the pure decoder and FrameDecoder.
#include <benchmark/benchmark.h>

#include "wire/FrameDecoder.h"
#include "wire/TunnelFrame.h"

namespace {

// Of every eight frames, the first carries 8192 bytes, the second 120, the third none and the
// other five 136 each. With 4096 frames that gives 512 of each of the first three kinds and 2560
// of the last.
wire::Bytes mixedStream(std::size_t frames) {
    wire::Bytes stream;
    const wire::Bytes audio(136, 0x11), sharing(8192, 0x22), chat(120, 0x33);
    for (std::size_t i = 0; i < frames; ++i) {
        switch (i % 8) {
            case 0: wire::appendFrame(stream, 204, sharing); break;
            case 1: wire::appendFrame(stream, 7, chat); break;
            case 2: wire::appendFrame(stream, 0, {}); break;
            default: wire::appendFrame(stream, 206, audio); break;
        }
    }
    return stream;
}

// Walks the whole stream with decodeFrame, advancing by each result's consumed count and stopping
// at the first result that is not Complete. The 1 << 20 bound is well above the largest payload of
// 8192 bytes.
void BM_DecodeFrameInPlace(benchmark::State& state) {
    const wire::Bytes stream = mixedStream(4096);
    std::size_t frames = 0;
    for (auto _ : state) {
        std::span<const uint8_t> rest(stream);
        for (;;) {
            const auto r = wire::decodeFrame(rest, 1 << 20);
            if (r.status != wire::DecodeStatus::Complete) break;
            benchmark::DoNotOptimize(r.frame.payload.data());
            rest = rest.subspan(r.consumed);
            ++frames;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
    state.SetItemsProcessed(static_cast<int64_t>(frames));
}
BENCHMARK(BM_DecodeFrameInPlace);

// A fresh decoder each iteration keeps bytes left over from the last pass out. min cuts the final
// piece short, and next() is drained after every feed, so with 1460-byte pieces each 8192-byte
// frame spans several feeds.
void BM_FrameDecoderFedInPieces(benchmark::State& state) {
    const wire::Bytes stream = mixedStream(4096);
    const std::size_t piece = static_cast<std::size_t>(state.range(0));
    std::size_t frames = 0;
    for (auto _ : state) {
        wire::FrameDecoder decoder(1 << 20);
        for (std::size_t pos = 0; pos < stream.size(); pos += piece) {
            decoder.feed(std::span(stream).subspan(pos, std::min(piece, stream.size() - pos)));
            while (auto f = decoder.next()) {
                benchmark::DoNotOptimize(f->payload.data());
                ++frames;
            }
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
    state.SetItemsProcessed(static_cast<int64_t>(frames));
}
BENCHMARK(BM_FrameDecoderFedInPieces)->Arg(1460)->Arg(16384);

}  // namespace
