// Independent decode: the Xvid data of packets coded from the test pattern, written as an
// MPEG-4 Part 2 elementary stream, must decode with ffmpeg's own MPEG-4 decoder to pictures
// close to the source frames.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "client/media/video/VideoPreset.h"
#include "client/media/video/tests/VideoTestSupport.h"

namespace fs = std::filesystem;

namespace {

bool haveFfmpeg() { return std::system("ffmpeg -hide_banner -version >/dev/null 2>&1") == 0; }

}  // namespace

TEST(FfmpegDecode, PacketsFromThePatternDecodeIndependentlyAtEveryPreset) {
    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    const fs::path dir = fs::path(::testing::TempDir()) / ("video-ffmpeg-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // The lowest mean PSNR (dB) each preset must reach: 38 dB at the default preset 11.
    struct Case {
        int preset;
        double minimum;
    } table[] = {{0, 28}, {1, 35}, {3, 38}, {4, 41}, {11, 38}, {20, 43}, {30, 45}, {40, 46}};
    for (const auto& c : table) {
        const auto preset = *media::videoPreset(c.preset);
        const int w = preset.width(), h = preset.height(), frames = 35;
        const auto s = videotest::codePattern(w, h, frames, preset.quantiser);
        ASSERT_EQ(s.packets.size(), std::size_t(frames));
        const fs::path m4v = dir / ("preset" + std::to_string(c.preset) + ".m4v");
        const fs::path raw = dir / ("preset" + std::to_string(c.preset) + ".bgr");
        {
            std::ofstream f(m4v, std::ios::binary);
            for (const auto& p : s.packets) {
                const auto v = media::readVideoPacket(p);
                ASSERT_TRUE(v);
                f.write(reinterpret_cast<const char*>(v->data.data()), std::streamsize(v->data.size()));
            }
        }
        // ffmpeg's native decoder (mpeg4), not xvidcore; pixels in the encoder's own layout.
        const std::string cmd = "ffmpeg -hide_banner -loglevel error -y -c:v mpeg4 -f m4v -i '" + m4v.string() +
                                "' -f rawvideo -pix_fmt bgr24 '" + raw.string() + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        std::ifstream in(raw, std::ios::binary);
        const std::size_t frameBytes = std::size_t(w) * h * 3;
        double sum = 0, worst = 99;
        int decoded = 0;
        std::vector<uint8_t> picture(frameBytes);
        while (in.read(reinterpret_cast<char*>(picture.data()), std::streamsize(frameBytes))) {
            ASSERT_LT(decoded, frames);
            const double p = videotest::psnr(picture, s.pictures[std::size_t(decoded)]);
            sum += p;
            worst = std::min(worst, p);
            ++decoded;
        }
        ASSERT_EQ(decoded, frames) << "preset " << c.preset;
        const double mean = sum / decoded;
        std::printf("preset %2d: %dx%d q%-2d mean PSNR %.2f dB, worst frame %.2f dB\n", c.preset, w, h,
                    preset.quantiser, mean, worst);
        EXPECT_GE(mean, c.minimum) << "preset " << c.preset;
        EXPECT_GE(worst, c.minimum - 3) << "preset " << c.preset;
    }
    fs::remove_all(dir);
}
