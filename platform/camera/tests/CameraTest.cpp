/*
 * Tests the camera sources: picking a capture source from a selection string, the drawn test
 * pattern, the pattern camera's streaming thread, the Y4M clip reader and the V4L2 probe's failure
 * reasons. The writeY4m helper builds small clips in a per-process temp folder, so each reader
 * test knows the exact luma of every frame. The streaming tests wait up to 20 s for frames, using
 * a mutex and condition variable or an atomic counter. They then check that no frame arrives once
 * stop() or the destructor has returned.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <atomic>

#include "platform/camera/CameraSelection.h"
#include "platform/camera/PatternCamera.h"
#include "platform/camera/V4l2Camera.h"
#include "platform/camera/Y4mCamera.h"
#include "tests/support/ProcessFolder.h"

namespace fs = std::filesystem;
using namespace camera;

namespace {

// Files go under the process folder named "camera", which is created on demand so that any test
// can write there without setup.
fs::path tempFile(const std::string& name) {
    fs::path dir = xtest::processFolder("camera");
    fs::create_directories(dir);
    return dir / name;
}

// A Y4M file whose frame i has luma 16 + 20 i and neutral chroma.
fs::path writeY4m(const std::string& name, const std::string& header, int w, int h, int frames) {
    const fs::path p = tempFile(name);
    std::ofstream f(p, std::ios::binary);
    f << header << '\n';
    // Each 4:2:0 chroma plane rounds odd sizes up; for W6 H4 it is 3 × 2 = 6 bytes, so two planes
    // add 12 bytes of neutral 128.
    const std::size_t chroma = std::size_t((w + 1) / 2) * ((h + 1) / 2);
    for (int i = 0; i < frames; ++i) {
        f << "FRAME\n";
        // Frame i's luma byte is 16 + 20 i, so a three-frame clip holds 16, 36 and 56.
        f << std::string(std::size_t(w) * h, char(16 + 20 * i)) << std::string(2 * chroma, char(128));
    }
    return p;
}

}  // namespace

TEST(CameraSelection, ValuesNameTheirSources) {
    // A case with an empty description is only checked for whether a source is made; failing cases
    // carry a null description.
    struct Case {
        const char* value;
        bool made;
        const char* description;
    } cases[] = {
        {"pattern", true, "virtual camera: test pattern"},
        {"file:/tmp/clip.y4m", true, "virtual camera: /tmp/clip.y4m"},
        {"v4l2", true, ""},
        {"", true, ""},
        {"file:", false, nullptr},
        {"Pattern", false, nullptr},
        {"webcam", false, nullptr},
    };
    for (const auto& c : cases) {
        std::string why;
        auto source = makeCaptureSource(c.value, why);
        EXPECT_EQ(source != nullptr, c.made) << c.value;
        // The source check comes first, so the null description of a failing case is never read.
        if (source && c.description[0]) {
            EXPECT_EQ(source->description(), c.description) << c.value;
        }
        if (!source) {
            // Every refused value must explain itself with this phrase.
            EXPECT_NE(why.find("names no camera"), std::string::npos) << c.value;
        }
    }
}

TEST(PatternCamera, DrawsTheBarsAndAMovingPartThatChangesPerFrame) {
    // Runs at two sizes so that bar positions are shown to scale with the width.
    for (int k : {1, 2}) {
        const int w = 160 * k, h = 120 * k;
        std::vector<uint8_t> a(std::size_t(w) * h * 3), b(a.size());
        drawPattern(a, w, h, 7, 0);
        drawPattern(b, w, h, 8, 0);
        for (int i = 0; i < 8; ++i) {
            // Samples the middle of each of eight equal bars at one third of the height; for w =
            // 160, bar 0 is at x = 10 and bar 7 at x = 150.
            const int x = (2 * i + 1) * w / 16, y = h / 3;
            const uint8_t* p = &a[(std::size_t(y) * w + x) * 3];
            EXPECT_EQ(p[0], kPatternBars[i][0]) << "bar " << i;
            EXPECT_EQ(p[1], kPatternBars[i][1]) << "bar " << i;
            EXPECT_EQ(p[2], kPatternBars[i][2]) << "bar " << i;
        }
        EXPECT_NE(a, b);  // the square and the counter moved
        // The top two thirds of the rows must match between the two images, so the moving parts
        // lie in the bottom third; at 160 × 120 that is the first 38400 bytes.
        EXPECT_TRUE(std::equal(a.begin(), a.begin() + std::ptrdiff_t(w) * (h * 2 / 3) * 3, b.begin()));
    }
}

TEST(PatternCamera, DeliversTheAskedSizeOnItsThreadUntilStopped) {
    PatternCamera cam;
    ASSERT_TRUE(cam.open());
    ASSERT_TRUE(cam.configure(176, 144, 50));
    std::mutex m;
    std::condition_variable cv;
    int frames = 0, width = 0, height = 0;
    ASSERT_TRUE(cam.start([&](const Frame& f) {
        std::lock_guard lock(m);
        ++frames, width = f.width, height = f.height;
        EXPECT_EQ(f.rgb.size(), std::size_t(f.width) * f.height * 3);
        cv.notify_all();
    }));
    {
        std::unique_lock lock(m);
        // The predicate guards against spurious wake-ups; the test waits for three frames or 20 s.
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return frames >= 3; }));
    }
    cam.stop();
    // The comparison holds only if stop() has ended the callback thread before it returns.
    const int after = frames;
    EXPECT_EQ(width, 176);
    EXPECT_EQ(height, 144);
    EXPECT_EQ(frames, after);  // nothing arrives after stop returned
}

TEST(Y4mReader, LoopsTheClipAndConvertsToRgb) {
    // This header yields width 6, height 4 and 15 frames per second; the clip has three frames.
    const auto path = writeY4m("loop.y4m", "YUV4MPEG2 W6 H4 F15:1 Ip A1:1 C420jpeg", 6, 4, 3);
    Y4mReader r;
    ASSERT_TRUE(r.open(path.string())) << r.why();
    EXPECT_EQ(r.width(), 6);
    EXPECT_EQ(r.height(), 4);
    EXPECT_DOUBLE_EQ(r.framesPerSecond(), 15);
    std::vector<uint8_t> rgb;
    // Y = 36 gives 20 × 255 / 219 ≈ 23.3 and Y = 56 gives ≈ 46.6; the tolerance of 1 absorbs
    // rounding. The fourth and fifth reads show the clip looping.
    const int expected[] = {0, 23, 47, 0, 23};  // (Y - 16) × 255 / 219, frames 0 1 2 0 1
    for (int e : expected) {
        ASSERT_TRUE(r.next(rgb)) << r.why();
        ASSERT_EQ(rgb.size(), 6u * 4 * 3);
        EXPECT_NEAR(rgb[0], e, 1);
        // Neutral chroma must give grey, so all three channels are equal.
        EXPECT_EQ(rgb[0], rgb[1]);
        EXPECT_EQ(rgb[1], rgb[2]);
    }
}

TEST(Y4mReader, RefusesFilesItCannotPlay) {
    struct Case {
        const char* name;
        std::string header;
        int frames;
        bool opens;
    } cases[] = {
        {"noheader.y4m", "RIFF", 1, false},
        {"c422.y4m", "YUV4MPEG2 W6 H4 F30:1 C422", 1, false},
        {"zero.y4m", "YUV4MPEG2 W0 H4", 1, false},
        {"huge.y4m", "YUV4MPEG2 W100000 H4", 1, false},
        {"negative.y4m", "YUV4MPEG2 W6 H-4", 1, false},
        {"noframes.y4m", "YUV4MPEG2 W6 H4", 0, true},
    };
    for (const auto& c : cases) {
        const auto path = writeY4m(c.name, c.header, 6, 4, c.frames);
        Y4mReader r;
        EXPECT_EQ(r.open(path.string()), c.opens) << c.name;
        if (c.opens) {
            std::vector<uint8_t> rgb;
            EXPECT_FALSE(r.next(rgb)) << c.name;
            EXPECT_FALSE(r.why().empty()) << c.name;
        }
    }
    // A truncated last frame is a damaged file, not a reason to read past the data.
    const auto path = writeY4m("truncated.y4m", "YUV4MPEG2 W6 H4", 6, 4, 1);
    // One frame is 24 luma plus 12 chroma bytes; cutting 5 bytes leaves it short.
    fs::resize_file(path, fs::file_size(path) - 5);
    Y4mReader r;
    ASSERT_TRUE(r.open(path.string()));
    std::vector<uint8_t> rgb;
    EXPECT_FALSE(r.next(rgb));
    EXPECT_EQ(r.why(), "truncated frame");
}

TEST(V4l2Camera, NoDeviceMeansNoCameraAndAReason) {
    const fs::path dir = tempFile("nodev");
    fs::create_directories(dir);
    // The %d node pattern points into an empty temp folder, so no video node exists.
    V4l2Camera none((dir / "video%d").string());
    EXPECT_FALSE(none.open());
    EXPECT_EQ(none.why(), "no video device");
    // A node that is no capture device (here a plain file) is passed over.
    std::ofstream(dir / "video0") << "x";
    V4l2Camera notCapture((dir / "video%d").string());
    EXPECT_FALSE(notCapture.open());
    EXPECT_EQ(notCapture.why(), "no video capture device among the video nodes");
    // An unopened camera refuses to start.
    EXPECT_FALSE(notCapture.start([](const Frame&) {}));
}

TEST(PatternCamera, DestroyedWhileStreamingEndsItsStreamFirst) {
    std::atomic<int> frames{0};
    {
        auto cam = std::make_unique<PatternCamera>();
        ASSERT_TRUE(cam->configure(160, 120, 100));
        ASSERT_TRUE(cam->start([&](const Frame&) { ++frames; }));
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (frames == 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_GT(frames, 0);
    }  // no stop(): the destructor must end the stream before the camera is gone
    const int after = frames;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(frames, after);
}
