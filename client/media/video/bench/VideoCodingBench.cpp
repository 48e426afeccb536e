// Encode and decode time per frame of the test pattern at each size and quantiser of the
// presets; the counter "bytes_per_frame" gives the coded size, so bytes per second at a
// preset is that times the preset's frame rate.
#include <benchmark/benchmark.h>

#include "client/media/video/VideoDecoder.h"
#include "client/media/video/tests/VideoTestSupport.h"

namespace {

constexpr int kFrames = 60;  // two key-frame intervals

void BM_Encode(benchmark::State& state) {
    const int k = static_cast<int>(state.range(0)), q = static_cast<int>(state.range(1));
    const int w = 160 * k, h = 120 * k;
    std::vector<std::vector<uint8_t>> pictures;
    for (int i = 0; i < kFrames; ++i) pictures.push_back(videotest::patternPicture(w, h, uint64_t(i)));
    media::VideoEncoder enc;
    enc.setQuantiser(q);
    enc.create(w, h);
    std::size_t i = 0, bytes = 0, frames = 0;
    for (auto _ : state) {
        auto out = enc.encode(pictures[i++ % pictures.size()]);
        if (out) bytes += out->data.size(), ++frames;
    }
    state.counters["bytes_per_frame"] = frames ? double(bytes) / double(frames) : 0;
}

void BM_Decode(benchmark::State& state) {
    const int k = static_cast<int>(state.range(0)), q = static_cast<int>(state.range(1));
    const int w = 160 * k, h = 120 * k;
    const auto s = videotest::codePattern(w, h, kFrames, q);
    media::VideoDecoder dec;
    std::size_t i = 0;
    for (auto _ : state) {
        if (i % s.packets.size() == 0) {
            state.PauseTiming();
            dec.create(w, h);  // each pass starts at a key frame with a fresh decoder
            state.ResumeTiming();
        }
        benchmark::DoNotOptimize(dec.decode(media::readVideoPacket(s.packets[i++ % s.packets.size()])->data));
    }
}

void sizesAndQuantisers(benchmark::internal::Benchmark* b) {
    for (int k : {1, 2})
        for (int q : {15, 7, 5, 3, 0}) b->Args({k, q});
}

}  // namespace

BENCHMARK(BM_Encode)->Apply(sizesAndQuantisers)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Decode)->Apply(sizesAndQuantisers)->Unit(benchmark::kMicrosecond);
