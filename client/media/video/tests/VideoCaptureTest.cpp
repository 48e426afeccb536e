// The capture thread with the virtual cameras: packets, key frames, sequence numbers, presets,
// and a camera that is missing or goes away.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "client/media/video/VideoCapture.h"
#include "client/media/video/VideoConfManager.h"
#include "client/session/EOController.h"
#include "platform/camera/PatternCamera.h"
#include "platform/camera/V4l2Camera.h"
#include "platform/camera/Y4mCamera.h"
#include "client/media/video/tests/VideoTestSupport.h"
#include "tests/support/ProcessFolder.h"

using namespace media;
namespace fs = std::filesystem;

namespace {

class Collector : public CallBackVideo {
public:
    void deliver(std::span<const uint8_t> packet) override {
        std::lock_guard lock(mutex_);
        packets_.emplace_back(packet.begin(), packet.end());
    }
    std::size_t count() {
        std::lock_guard lock(mutex_);
        return packets_.size();
    }
    VideoPacketHeader header(std::size_t i) {
        std::lock_guard lock(mutex_);
        return readVideoPacket(packets_.at(i)).value().header;
    }

private:
    std::mutex mutex_;
    std::vector<std::vector<uint8_t>> packets_;
};

VideoCapture::SourceFactory pattern() {
    return [](std::string&) { return std::make_unique<camera::PatternCamera>(); };
}

fs::path y4mClip(const std::string& name, int w, int h, int frames, std::size_t cutBytes = 0) {
    fs::path dir = xtest::processFolder("video-capture");
    fs::create_directories(dir);
    const fs::path p = dir / name;
    {
        std::ofstream f(p, std::ios::binary);
        f << "YUV4MPEG2 W" << w << " H" << h << " F30:1 C420jpeg\n";
        for (int i = 0; i < frames; ++i)
            f << "FRAME\n" << std::string(std::size_t(w) * h, char(40 + 10 * i)) << std::string(std::size_t(w) * h / 2, char(128));
    }
    if (cutBytes) fs::resize_file(p, fs::file_size(p) - cutBytes);
    return p;
}

}  // namespace

TEST(VideoCapture, StartsAtPresetElevenWithAKeyFrameAndCountsSequenceNumbersThroughTheWrap) {
    Collector sink;
    VideoCapture capture(sink, pattern());
    capture.applyPreset(30);  // the stored quality: replaced by the start preset
    capture.start();
    EXPECT_EQ(capture.desiredWidth(), 160);
    EXPECT_EQ(capture.quantiser(), 5);
    capture.setNextSequence(65534);
    capture.postStartCamera();
    ASSERT_TRUE(videotest::waitFor([&] { return sink.count() >= 3; }));
    EXPECT_TRUE(sink.header(0).keyFrame);
    EXPECT_EQ(sink.header(0).sizeCode, 1);
    EXPECT_EQ(sink.header(0).sequence, 65534);
    EXPECT_EQ(sink.header(1).sequence, 65535);
    EXPECT_EQ(sink.header(2).sequence, 0);
    EXPECT_FALSE(sink.header(1).keyFrame);

    // Off and on again: the encoder is new, so the next packet is a key frame.
    capture.postStop();
    capture.postStartCamera();
    const std::size_t before = sink.count();
    ASSERT_TRUE(videotest::waitFor([&] { return sink.count() >= before + 40; }));
    capture.leave();
    std::size_t restart = 0;
    for (std::size_t i = 1; i < sink.count(); ++i)
        if (sink.header(i).sequence != uint16_t(sink.header(i - 1).sequence + 1)) restart = i;
    EXPECT_EQ(restart, 0u);  // numbering goes on across the restart
    // The first packet of the new encoder is a key frame, and so is every 30th after it.
    std::vector<std::size_t> keys;
    for (std::size_t i = 0; i < sink.count(); ++i)
        if (sink.header(i).keyFrame) keys.push_back(i);
    ASSERT_GE(keys.size(), 3u);
    EXPECT_EQ(keys[0], 0u);
    EXPECT_LE(keys[1], before);
    EXPECT_EQ(keys[2] - keys[1], 30u);
}

TEST(VideoCapture, PresetSizeTakesEffectAtTheNextStartAndOtherNumbersChangeNothing) {
    Collector sink;
    VideoCapture capture(sink, pattern());
    capture.start();
    capture.applyPreset(20);
    capture.applyPreset(7);   // no entry: nothing changes
    capture.applyPreset(-3);
    capture.applyPreset(51);
    EXPECT_EQ(capture.desiredWidth(), 320);
    EXPECT_EQ(capture.quantiser(), 5);
    EXPECT_EQ(capture.frameRate(), 15);
    capture.postStartCamera();
    ASSERT_TRUE(videotest::waitFor([&] { return sink.count() >= 1; }));
    EXPECT_EQ(sink.header(0).sizeCode, 2);
    capture.applyPreset(4);  // rate and quantiser now, size at the next start
    EXPECT_EQ(capture.frameRate(), 30);
    const std::size_t n = sink.count();
    ASSERT_TRUE(videotest::waitFor([&] { return sink.count() >= n + 2; }));
    EXPECT_EQ(sink.header(sink.count() - 1).sizeCode, 2);
    capture.postStop();
    capture.postStartCamera();
    const std::size_t m = sink.count();
    ASSERT_TRUE(videotest::waitFor([&] { return sink.count() >= m + 2 && sink.header(sink.count() - 1).sizeCode == 1; }));
}

TEST(VideoCapture, AFrameTooLargeForTheRelayIsCodedAgainAsAKeyFrameThatFits) {
    // A noisy picture at 320 x 240 and the finest quantiser codes to more than a frame can carry.
    fs::path dir = xtest::processFolder("video-capture");
    fs::create_directories(dir);
    const fs::path clip = dir / "noise.y4m";
    {
        std::ofstream f(clip, std::ios::binary);
        f << "YUV4MPEG2 W320 H240 F15:1 C420jpeg\n";
        uint32_t x = 12345;
        for (int i = 0; i < 4; ++i) {
            f << "FRAME\n";
            for (int n = 0; n < 320 * 240 * 3 / 2; ++n) {
                const int base = n < 320 * 240 ? (n % 320) / 2 + 40 : 128;
                f.put(char(base + int(((x = x * 1103515245 + 12345) >> 27) & 31)));
            }
        }
    }
    Collector sink;
    VideoCapture capture(sink, [clip](std::string&) { return std::make_unique<camera::Y4mCamera>(clip.string()); });
    capture.start();
    capture.applyPreset(40);
    capture.postStartCamera();
    ASSERT_TRUE(videotest::waitFor([&] { return sink.count() >= 3; }));
    capture.leave();
    for (std::size_t i = 0; i < sink.count(); ++i) {
        const auto h = sink.header(i);
        EXPECT_LE(h.length + h.headerSize() + 2, 16379u) << i;
        EXPECT_TRUE(h.keyFrame) << i;  // a frame coded again is a key frame
        EXPECT_EQ(h.sequence, i) << i;  // no number lost to the frames coded again
    }
}

TEST(VideoCapture, ACameraOfAnotherSizeIsScaledToThePreset) {
    const auto clip = y4mClip("qcif.y4m", 176, 144, 3);
    Collector sink;
    VideoCapture capture(sink, [clip](std::string&) { return std::make_unique<camera::Y4mCamera>(clip.string()); });
    capture.start();
    capture.postStartCamera();
    ASSERT_TRUE(videotest::waitFor([&] { return sink.count() >= 2; }));
    EXPECT_EQ(sink.header(0).sizeCode, 1);
    EXPECT_EQ(sink.header(0).headerSize(), 16u);
}

TEST(VideoCapture, NoCameraOrAVanishingOneLeavesThePathSilentAndStoppable) {
    // No device at all.
    const fs::path none = fs::path(::testing::TempDir()) / "no-video-nodes";
    fs::create_directories(none);
    Collector sink;
    {
        VideoCapture capture(sink, [none](std::string&) {
            return std::make_unique<camera::V4l2Camera>((none / "video%d").string());
        });
        capture.start();
        capture.postStartCamera();
        capture.postStop();
        capture.postStartCamera();
        capture.leave();
        EXPECT_FALSE(capture.cameraRunning());
    }
    EXPECT_EQ(sink.count(), 0u);
    // A factory that names nothing.
    {
        VideoCapture capture(sink, [](std::string& why) {
            why = "nothing";
            return std::unique_ptr<camera::CaptureSource>();
        });
        capture.start();
        capture.postStartCamera();
        capture.leave();
    }
    EXPECT_EQ(sink.count(), 0u);
    // A camera whose stream breaks off after seven frames (as an unplugged one does): the
    // packets it gave stay, then silence, and stop and leave still work.
    const auto clip = y4mClip("broken.y4m", 160, 120, 8, 100);
    VideoCapture capture(sink, [clip](std::string&) { return std::make_unique<camera::Y4mCamera>(clip.string()); });
    capture.start();
    capture.postStartCamera();
    ASSERT_TRUE(videotest::waitFor([&] { return sink.count() >= 1; }));
    capture.postStop();
    capture.postStartCamera();
    ASSERT_TRUE(videotest::waitFor([&] { return sink.count() >= 2; }));
    capture.leave();
    EXPECT_LE(sink.count(), 14u);  // seven frames per start at most
}

TEST(VideoConfManager, TheOptionsQualityReachesTheCaptureAsItsPreset) {
    media::VideoConfManager manager(pattern());
    session::EOController controller(nullptr, session::ControllerParts{nullptr, &manager});
    manager.attach(&controller, &controller, &controller);
    struct Case {
        int quality;
        float rate;
        int quantiser;
    } table[] = {{4, 30, 3}, {0, 5, 15}, {60, 5, 15}, {-1, 5, 15}, {2, 15, 7}};
    for (const auto& c : table) {
        session::MediaOptions o;
        o.videoQuality = c.quality;
        controller.applyMediaOptions(o);
        EXPECT_EQ(manager.capture().frameRate(), c.rate) << c.quality;
        EXPECT_EQ(manager.capture().quantiser(), c.quantiser) << c.quality;
    }
}
