// Presets, packet headers, the rate gate, scaling and the Xvid coder pair.
#include <gtest/gtest.h>

#include <cmath>

#include "client/media/video/FrameScaling.h"
#include "client/media/video/RateGate.h"
#include "client/media/video/VideoDecoder.h"
#include "client/media/video/VideoPreset.h"
#include "client/media/video/tests/VideoTestSupport.h"

using namespace media;

// Each row gives a preset number and the frame rate, picture size and quantiser videoPreset must
// return; the sizes are sizeFactor times 160 by 120, so preset 20's 320 × 240 means factor 2.
TEST(VideoPreset, TheTableAndTheNumbersThatChangeNothing) {
    struct Case {
        int number;
        float rate;
        int width, height, quantiser;
    } table[] = {
        {0, 5, 160, 120, 15},  {1, 10, 160, 120, 7}, {2, 15, 160, 120, 7},  {3, 15, 160, 120, 5},
        {4, 30, 160, 120, 3},  {10, 15, 160, 120, 7}, {11, 15, 160, 120, 5}, {20, 15, 320, 240, 5},
        {30, 15, 320, 240, 3}, {40, 15, 320, 240, 0}, {50, 30, 320, 240, 0},
    };
    for (const auto& c : table) {
        const auto p = videoPreset(c.number);
        ASSERT_TRUE(p) << c.number;
        EXPECT_EQ(p->frameRate, c.rate) << c.number;
        EXPECT_EQ(p->width(), c.width) << c.number;
        EXPECT_EQ(p->height(), c.height) << c.number;
        EXPECT_EQ(p->quantiser, c.quantiser) << c.number;
    }
    // Numbers between and beside the entries, negatives and numbers above 50 must all give an
    // empty optional, which is how callers learn that a number changes nothing.
    for (int n : {5, 6, 9, 12, 19, 21, 25, 31, 45, 49, -1, -50, 51, 1000}) EXPECT_FALSE(videoPreset(n)) << n;
}

// Builds a key-frame packet for each size and compares its header byte for byte; the four sizes
// with a code keep the 16-byte header, and any other size takes code 0 and 20 bytes.
TEST(VideoPacketHeader, BuiltForEverySizeCode) {
    struct Case {
        int width, height;
        uint16_t code;
        std::size_t headerSize;
    } table[] = {
        {160, 120, 1, 16}, {320, 240, 2, 16}, {640, 480, 4, 16}, {1280, 1024, 8, 16},
        {176, 144, 0, 20}, {160, 240, 0, 20}, {1280, 960, 0, 20},
    };
    const std::vector<uint8_t> data{0xAA, 0xBB, 0xCC};
    for (const auto& c : table) {
        const auto p = buildVideoPacket(true, 0x1234, 0x01020304, c.width, c.height, data);
        ASSERT_EQ(p.size(), c.headerSize + 3) << c.width;
        // Expected header: byte 0 is 2 for a key frame (0 otherwise, as checked at the end), bytes
        // 2 and 3 hold the size code, bytes 4 and 5 the sequence 0x1234, bytes 6 to 11 carry
        // 0x01020304, and bytes 12 to 15 the data length 3, all high byte first.
        std::vector<uint8_t> head{2, 0, 0, uint8_t(c.code), 0x12, 0x34, 0, 0, 1, 2, 3, 4, 0, 0, 0, 3};
        // Code 0 appends width and height as two bytes each, high byte first, so 176 × 144 adds 0,
        // 176, 0, 144.
        if (!c.code) {
            head.insert(head.end(), {uint8_t(c.width >> 8), uint8_t(c.width), uint8_t(c.height >> 8), uint8_t(c.height)});
        }
        EXPECT_EQ(std::vector<uint8_t>(p.begin(), p.begin() + std::ptrdiff_t(c.headerSize)), head) << c.width;
        const auto v = readVideoPacket(p);
        ASSERT_TRUE(v) << c.width;
        EXPECT_EQ(v->header.width, c.width);
        EXPECT_EQ(v->header.height, c.height);
        EXPECT_TRUE(v->header.keyFrame);
        EXPECT_EQ(std::vector<uint8_t>(v->data.begin(), v->data.end()), data);
    }
    EXPECT_EQ(buildVideoPacket(false, 0, 0, 160, 120, data)[0], 0);
}

TEST(VideoPacketHeader, ReaderRefusesWhatWouldReachBeyondBounds) {
    // Header with sequence 1 and a chosen size code and length field, followed by dataBytes filler
    // bytes; for code 0 the explicit width and height come before the filler.
    auto packet = [](uint16_t code, uint32_t length, std::size_t dataBytes, int w = 0, int h = 0) {
        std::vector<uint8_t> p{0, 0, uint8_t(code >> 8), uint8_t(code), 0, 1, 0, 0, 0, 0, 0, 9,
                               uint8_t(length >> 24), uint8_t(length >> 16), uint8_t(length >> 8), uint8_t(length)};
        if (!code) p.insert(p.end(), {uint8_t(w >> 8), uint8_t(w), uint8_t(h >> 8), uint8_t(h)});
        p.resize(p.size() + dataBytes, 0x55);
        return p;
    };
    // Length may be less than the bytes after the header (10 of 12 passes), but never more,
    // including 0xFFFFFFFF; unknown codes, explicit sizes cut short, zero or above 1280 × 1024 are
    // refused.
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        bool accepted;
    } table[] = {
        {"shorter than a header", std::vector<uint8_t>(15, 0), false},
        {"length beyond the frame", packet(1, 11, 10), false},
        {"length 4 GB", packet(1, 0xFFFFFFFF, 10), false},
        {"length within the frame", packet(1, 10, 12), true},
        {"size code 3", packet(3, 0, 0), false},
        {"size code 16", packet(16, 0, 0), false},
        {"size code 0xFFFF", packet(0xFFFF, 0, 0), false},
        {"explicit size cut short", [&] { auto p = packet(0, 0, 0, 176, 144); p.resize(18); return p; }(), false},
        {"explicit width 0", packet(0, 0, 0, 0, 144), false},
        {"explicit height 0", packet(0, 0, 0, 176, 0), false},
        {"explicit width 1281", packet(0, 0, 0, 1281, 144), false},
        {"explicit height 1025", packet(0, 0, 0, 176, 1025), false},
        {"explicit 1280 x 1024", packet(0, 4, 4, 1280, 1024), true},
        {"explicit 176 x 144, data at 20", packet(0, 2, 2, 176, 144), true},
    };
    for (const auto& c : table) {
        const auto v = readVideoPacket(c.bytes);
        EXPECT_EQ(v.has_value(), c.accepted) << c.what;
        if (v) {
            // An accepted packet's data must start right after its 16- or 20-byte header and end
            // inside the buffer.
            EXPECT_EQ(v->data.data(), c.bytes.data() + v->header.headerSize()) << c.what;
            EXPECT_LE(v->data.data() + v->data.size(), c.bytes.data() + c.bytes.size()) << c.what;
        }
    }
}

// A frame passes when at least 1000 / rate − 10 ms, truncated to whole milliseconds, have gone
// since the last accepted one.
TEST(RateGate, AcceptsAfterThePeriodLessTenMilliseconds) {
    struct Case {
        float rate;
        uint64_t after;  // ms since the last accepted frame
        bool accepted;
    } table[] = {
        {30, 22, false}, {30, 23, true}, {30, 33, true},  // 33.3 - 10 = 23.3, truncated: 23
        {15, 55, false}, {15, 56, true},                  // 66.7 - 10 = 56.7: 56
        {5, 189, false}, {5, 190, true},
        {10, 89, false}, {10, 90, true},
    };
    for (const auto& c : table) {
        RateGate gate;
        gate.setRate(c.rate);
        // The first frame of a fresh gate always passes and becomes the reference point.
        ASSERT_TRUE(gate.accept(100000));
        EXPECT_EQ(gate.accept(100000 + c.after), c.accepted) << c.rate << " fps after " << c.after << " ms";
    }
    // A refused frame does not move the reference point.
    RateGate gate;
    gate.setRate(30);
    ASSERT_TRUE(gate.accept(1000));
    EXPECT_FALSE(gate.accept(1010));
    // 1023 is measured from 1000, not from the refused 1010, so 23 ms suffices at 30 fps.
    EXPECT_TRUE(gate.accept(1023));
}

// The source is top-down in R, G, B order; the output is bottom-up B, G, R, and each output pixel
// takes the source pixel at x × sw / dw, y × sh / dh.
TEST(FrameScaling, NearestNeighbourIntoABottomUpBgrPicture) {
    // A 176 x 144 frame whose pixel (x, y) holds (x, y, 7).
    const int sw = 176, sh = 144, dw = 160, dh = 120;
    std::vector<uint8_t> src(std::size_t(sw) * sh * 3);
    for (int y = 0; y < sh; ++y)
        for (int x = 0; x < sw; ++x) {
            uint8_t* p = &src[(std::size_t(y) * sw + x) * 3];
            p[0] = uint8_t(x), p[1] = uint8_t(y), p[2] = 7;
        }
    std::vector<uint8_t> out(std::size_t(dw) * dh * 3);
    ASSERT_TRUE(scaleToPicture(src, sw, sh, std::size_t(sw) * 3, dw, dh, out));
    for (int y : {0, 1, 59, 119})
        for (int x : {0, 1, 10, 11, 159}) {
            const uint8_t* o = &out[(std::size_t(dh - 1 - y) * dw + x) * 3];  // bottom row first
            // For x = 11 the source column is 11 × 176 / 160 = 12.1, truncated to 12; for y = 59
            // the row is 59 × 144 / 120 = 70.8, giving 70.
            EXPECT_EQ(o[2], x * sw / dw) << x << "," << y;                 // R
            EXPECT_EQ(o[1], y * sh / dh) << x << "," << y;                 // G
            EXPECT_EQ(o[0], 7);                                            // B
        }
    // Equal sizes: every pixel copied once, only reordered.
    std::vector<uint8_t> same(src.size());
    ASSERT_TRUE(scaleToPicture(src, sw, sh, std::size_t(sw) * 3, sw, sh, same));
    // With equal sizes the first output byte is the blue value of the first pixel of the source's
    // last row, its byte 2.
    EXPECT_EQ(same[0], src[(std::size_t(sh - 1) * sw) * 3 + 2]);
    // Sizes that do not fit the buffers are refused.
    EXPECT_FALSE(scaleToPicture(std::span(src).first(100), sw, sh, std::size_t(sw) * 3, dw, dh, out));
    EXPECT_FALSE(scaleToPicture(src, sw, sh, std::size_t(sw) * 3, 640, 480, out));
    EXPECT_FALSE(scaleToPicture(src, sw, sh, 10, dw, dh, out));
}

// 62 frames give key frames at 0, 30 and 60, and each decoded picture must stay above 28 dB PSNR
// against its source; 176 × 144 covers the explicit-size path.
TEST(VideoCoder, KeyFramesEveryThirtyAndPicturesWithinBounds) {
    for (auto [w, h, q] : {std::tuple{160, 120, 5}, std::tuple{320, 240, 3}, std::tuple{176, 144, 7}}) {
        const auto s = videotest::codePattern(w, h, 62, q);
        ASSERT_EQ(s.packets.size(), 62u);
        VideoDecoder dec;
        ASSERT_TRUE(dec.create(w, h));
        for (std::size_t i = 0; i < s.packets.size(); ++i) {
            const auto v = readVideoPacket(s.packets[i]);
            ASSERT_TRUE(v);
            EXPECT_EQ(v->header.keyFrame, i % 30 == 0) << i;
            ASSERT_TRUE(dec.decode(v->data)) << i;
            ASSERT_EQ(dec.picture().size(), s.pictures[i].size());
            EXPECT_GT(videotest::psnr(std::vector<uint8_t>(dec.picture().begin(), dec.picture().end()), s.pictures[i]), 28)
                << w << "x" << h << " frame " << i;
        }
    }
}

// Feeds a decoder made for one size a stream coded at another, larger and smaller, and requires
// the picture to keep the decoder's own size.
TEST(VideoDecoder, AStreamOfAnotherSizeStaysWithinThePicture) {
    for (auto [coded, w, h] : {std::tuple{320, 160, 120}, std::tuple{160, 320, 240}}) {
        const auto s = videotest::codePattern(coded, coded * 3 / 4, 3, 5);
        VideoDecoder dec;
        ASSERT_TRUE(dec.create(w, h));
        for (const auto& p : s.packets) dec.decode(readVideoPacket(p)->data);
        EXPECT_EQ(dec.picture().size(), std::size_t(w) * h * 3);
        EXPECT_TRUE(dec.guardIntact()) << coded << " into " << w;
    }
    VideoDecoder dec;
    // Sizes beyond the bounds are never allocated.
    EXPECT_FALSE(dec.create(1281, 1024));
    EXPECT_FALSE(dec.create(0, 120));
}
