#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>
#include <sstream>

#include "client/sharing/ClientConnection.h"
#include "client/sharing/EncoderManager.h"
#include "client/sharing/InitMessage.h"
#include "client/sharing/RgbImage.h"
#include "client/sharing/rdr/MemInStream.h"
#include "client/sharing/tests/TestImages.h"

namespace {

struct Collect : ViewerEvents {
    std::vector<std::string> warnings;
    void warning(std::string_view w) override { warnings.emplace_back(w); }
};

std::vector<std::uint8_t> stream(const testimg::Image& img, int encoding, const rfb::PixelFormat& wire,
                                 const std::vector<rfb::Rect>& rects, EncoderManager& mgr) {
    auto bytes = rfb::initMessage(img.width, img.height, wire, u"test");
    mgr.setLocalFormat(rfb::PixelFormat::rgb888(), img.width, img.height);
    EXPECT_TRUE(mgr.setRequestedFormat(wire));
    EXPECT_TRUE(mgr.selectEncoding(encoding));
    rfb::UpdateList list;
    list.changed = rects;
    mgr.buildUpdate(list, img.view(), bytes);
    return bytes;
}

void decodeAll(const std::vector<std::uint8_t>& bytes, RgbImage& out, Collect& events) {
    ClientConnection conn(out, &events);
    rdr::MemInStream in(bytes);
    while (in.remaining() > 0) {
        try {
            conn.readMessage(in);
        } catch (const Exception& e) {
            events.warnings.emplace_back(e.what());
        }
    }
}

// A binary PPM (P6, maxval 255) as an image in the local 32-bit format.
testimg::Image readPpm(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::string magic;
    int w = 0, h = 0, max = 0;
    f >> magic >> w >> h >> max;
    f.get();
    testimg::Image img{w, h, std::vector<std::uint32_t>(std::size_t(w) * h)};
    if (!f || magic != "P6" || max != 255) return {};
    for (auto& p : img.pixels) {
        unsigned char rgb[3];
        f.read(reinterpret_cast<char*>(rgb), 3);
        p = std::uint32_t(rgb[0]) << 16 | std::uint32_t(rgb[1]) << 8 | rgb[2];
    }
    return f ? img : testimg::Image{};
}

int mismatches(const RgbImage& out, const testimg::Image& img, const rfb::PixelFormat& wire) {
    if (out.width() != img.width || out.height() != img.height) return -1;
    int bad = 0;
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x)
            bad += out.at(x, y) != testimg::throughWire(img.pixels[std::size_t(y) * img.width + x], wire);
    return bad;
}

// Crops of the real fixture screens (office, sheet and terminal text, a slide, a photo),
// repeated four times over so that a full update is large enough to be cut into bands:
// ZRLE with ranked palettes, encoded on one thread and on the pool, decodes pixel for pixel.
TEST(CodecRoundTrip, FixtureScreensDecodeExactlyOnOneThreadAndInParallel) {
    for (const char* name : {"office", "photo", "sheet", "slide", "terminal"}) {
        const testimg::Image crop = readPpm(std::string(SHARING_TEST_DATA) + "/" + name + "-crop.ppm");
        ASSERT_GT(crop.width, 0) << name;
        testimg::Image img{crop.width * 4, crop.height * 4, {}};
        img.pixels.resize(std::size_t(img.width) * img.height);
        for (int y = 0; y < img.height; ++y)
            for (int x = 0; x < img.width; ++x)
                img.at(x, y) = crop.pixels[std::size_t(y % crop.height) * crop.width + x % crop.width];
        for (const auto& wire : {rfb::PixelFormat::wire16(), rfb::PixelFormat::wire8()}) {
            for (int workers : {0, 1, 3}) {
                SCOPED_TRACE(std::string(name) + " bpp " + std::to_string(wire.bitsPerPixel) + " workers " +
                             std::to_string(workers));
                EncoderManager mgr;
                mgr.setEncodeThreads(workers);
                const auto bytes = stream(img, 16, wire, {{0, 0, img.width, img.height}}, mgr);
                const int records = bytes[rfb::initHeaderSize + 8 + 2] << 8 | bytes[rfb::initHeaderSize + 8 + 3];
                EXPECT_EQ(records, workers + 1);  // one band per thread
                RgbImage out;
                Collect events;
                decodeAll(bytes, out, events);
                EXPECT_TRUE(events.warnings.empty()) << events.warnings.front();
                EXPECT_EQ(mismatches(out, img, wire), 0);
            }
        }
    }
}

// A screen of photo and text side by side (tiles of the photo are coded at a lower zlib
// level than those of the text, in the same stream), sent as two updates: the full screen,
// then several rects of changed pixels of which one is large enough to be cut into bands.
// On every wire format the one-thread stream and the pool's, with large rects cut into bands
// or left whole with their deflating spread over the pool (one record, one zlib stream
// deflated in parts), decode to the same pixels, and those are the source's.
// 160 x 120 blocks of the photo and the office crops in a checkerboard, shifted by shift.
void paintMosaic(testimg::Image& img, int shift) {
    static const testimg::Image photo = readPpm(std::string(SHARING_TEST_DATA) + "/photo-crop.ppm");
    static const testimg::Image text = readPpm(std::string(SHARING_TEST_DATA) + "/office-crop.ppm");
    ASSERT_GT(photo.width, 0);
    ASSERT_GT(text.width, 0);
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) {
            const testimg::Image& src = (x / 160 + y / 120) % 2 ? photo : text;
            img.at(x, y) = src.pixels[std::size_t((y + shift) % src.height) * src.width + (x + shift) % src.width];
        }
}

// The zlib data of the first record of the first update after the init message ("test").
std::vector<std::uint8_t> inflateFirstRecord(const std::vector<std::uint8_t>& bytes) {
    const std::size_t at = rfb::initHeaderSize + 8 + 4 + 12;
    if (bytes.size() < at + 4) return {};
    const std::size_t length = std::size_t(bytes[at]) << 24 | std::size_t(bytes[at + 1]) << 16 |
                               std::size_t(bytes[at + 2]) << 8 | bytes[at + 3];
    if (bytes.size() < at + 4 + length) return {};
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) return {};
    std::vector<std::uint8_t> out(1 << 20);
    zs.next_in = const_cast<std::uint8_t*>(bytes.data() + at + 4);
    zs.avail_in = static_cast<uInt>(length);
    std::size_t used = 0;
    int rc = Z_OK;
    while (rc == Z_OK && zs.avail_in > 0) {
        if (out.size() - used < 65536) out.resize(out.size() * 2);
        zs.next_out = out.data() + used;
        zs.avail_out = static_cast<uInt>(out.size() - used);
        rc = inflate(&zs, Z_SYNC_FLUSH);
        used = out.size() - zs.avail_out;
    }
    inflateEnd(&zs);
    if (rc != Z_OK || zs.avail_in != 0) return {};
    out.resize(used);
    return out;
}

// A large rect left whole and spread over the pool (its tiles coded in bands of tile rows
// side by side, their colours ranked together, its deflating cut into parts of one stream)
// is still one record whose zlib stream inflates to exactly the tile bytes the one-thread
// encoder writes, at every pixel width; with 32-bit pixels the tiles fill several parts.
TEST(CodecRoundTrip, SpreadEncodingInflatesToTheOneThreadTileBytes) {
    testimg::Image img{640, 480, std::vector<std::uint32_t>(640 * 480)};
    paintMosaic(img, 0);
    for (const auto& wire : {rfb::PixelFormat::wire8(), rfb::PixelFormat::wire16(), rfb::PixelFormat::rgb888()}) {
        SCOPED_TRACE("bpp " + std::to_string(wire.bitsPerPixel));
        std::vector<std::uint8_t> tiles[2];
        std::size_t sizes[2] = {};
        for (int k = 0; k < 2; ++k) {
            EncoderManager mgr;
            mgr.setEncodeThreads(k == 0 ? 0 : 3);
            mgr.setBandSplitting(false);
            const auto bytes = stream(img, 16, wire, {{0, 0, img.width, img.height}}, mgr);
            EXPECT_EQ(bytes[rfb::initHeaderSize + 8 + 2] << 8 | bytes[rfb::initHeaderSize + 8 + 3], 1);
            sizes[k] = bytes.size();
            tiles[k] = inflateFirstRecord(bytes);
            ASSERT_FALSE(tiles[k].empty()) << k;
        }
        if (wire.bitsPerPixel == 32) {
            EXPECT_GT(tiles[0].size(), std::size_t(3 * 128 * 1024));  // four parts
        }
        EXPECT_EQ(tiles[1], tiles[0]);
        EXPECT_LT(sizes[1], sizes[0] + sizes[0] / 100);  // parts cost well under 1 %
    }
}

TEST(CodecRoundTrip, ParallelAndSingleThreadStreamsDecodeToTheSamePixels) {
    testimg::Image img{640, 480, std::vector<std::uint32_t>(640 * 480)};
    auto paint = [&](int shift) { paintMosaic(img, shift); };
    paint(0);
    const rfb::PixelFormat rgb = rfb::PixelFormat::rgb888();
    const std::vector<rfb::Rect> second = {{0, 0, 640, 300}, {5, 310, 77, 333}, {100, 300, 639, 479}, {639, 479, 640, 480}};
    for (const auto& wire : {rfb::PixelFormat::wire8(), rfb::PixelFormat::wire16(), rgb}) {
        struct Setting {
            int workers;
            bool bands;
        };
        const Setting settings[] = {{0, true}, {1, true}, {3, true}, {1, false}, {3, false}};
        constexpr int n = static_cast<int>(std::size(settings));
        std::vector<RgbImage> decoded(n);
        for (int k = 0; k < n; ++k) {
            SCOPED_TRACE("bpp " + std::to_string(wire.bitsPerPixel) + " workers " + std::to_string(settings[k].workers) +
                         (settings[k].bands ? " bands" : " spread"));
            paint(0);
            EncoderManager mgr;
            mgr.setEncodeThreads(settings[k].workers);
            mgr.setBandSplitting(settings[k].bands);
            auto bytes = stream(img, 16, wire, {{0, 0, img.width, img.height}}, mgr);
            const int first = bytes[rfb::initHeaderSize + 8 + 2] << 8 | bytes[rfb::initHeaderSize + 8 + 3];
            EXPECT_EQ(first, settings[k].bands ? settings[k].workers + 1 : 1);
            paint(37);  // every pixel changes; only the listed rects are sent
            rfb::UpdateList list;
            list.changed = second;
            const int records = mgr.buildUpdate(list, img.view(), bytes);
            EXPECT_GE(records, static_cast<int>(second.size()));
            Collect events;
            decodeAll(bytes, decoded[k], events);
            EXPECT_TRUE(events.warnings.empty()) << events.warnings.front();
            ASSERT_EQ(decoded[k].width(), img.width);
            ASSERT_EQ(decoded[k].height(), img.height);
            if (k > 0) {
                int differ = 0;
                for (int y = 0; y < img.height; ++y)
                    for (int x = 0; x < img.width; ++x) differ += decoded[k].at(x, y) != decoded[0].at(x, y);
                EXPECT_EQ(differ, 0);
            }
        }
        // The sent rects show the second picture, the rest still the first.
        testimg::Image expected = img;
        paint(0);
        for (int y = 0; y < img.height; ++y)
            for (int x = 0; x < img.width; ++x) {
                bool sent = false;
                for (const rfb::Rect& r : second) sent |= x >= r.left && x < r.right && y >= r.top && y < r.bottom;
                if (!sent) expected.at(x, y) = img.at(x, y);
            }
        EXPECT_EQ(mismatches(decoded[0], expected, wire), 0) << "bpp " << wire.bitsPerPixel;
    }
}

// Every encoding and both wire formats: the decoded image is exactly the source translated
// to the wire format and converted back. Rects are odd-sized and off tile boundaries, and the
// whole image is covered by several rects so headers and record counts are exercised.
TEST(CodecRoundTrip, EveryEncodingEveryWireFormatEveryPattern) {
    const int encodings[] = {0, 2, 4, 5, 16};
    const rfb::PixelFormat wires[] = {rfb::PixelFormat::wire8(), rfb::PixelFormat::wire16()};
    const char* kinds[] = {"solid", "text", "gradient", "noise", "windows"};
    for (const char* kind : kinds) {
        const auto img = testimg::make(kind, 203, 141);
        const std::vector<rfb::Rect> rects = {{0, 0, 203, 70}, {0, 70, 100, 141}, {100, 70, 203, 141}};
        for (int enc : encodings) {
            for (const auto& wire : wires) {
                SCOPED_TRACE(std::string(kind) + " encoding " + std::to_string(enc) + " bpp " +
                             std::to_string(wire.bitsPerPixel));
                EncoderManager mgr;
                const auto bytes = stream(img, enc, wire, rects, mgr);
                RgbImage out;
                Collect events;
                decodeAll(bytes, out, events);
                EXPECT_TRUE(events.warnings.empty()) << events.warnings.front();
                ASSERT_EQ(out.width(), img.width);
                ASSERT_EQ(out.height(), img.height);
                int bad = 0;
                for (int y = 0; y < img.height; ++y)
                    for (int x = 0; x < img.width; ++x)
                        if (out.at(x, y) != testimg::throughWire(img.pixels[y * img.width + x], wire) && bad++ < 3)
                            ADD_FAILURE() << "pixel " << x << "," << y;
                EXPECT_EQ(bad, 0);
            }
        }
    }
}

TEST(CodecRoundTrip, WindowFamilyWritesPositionsRelativeToTheOrigin) {
    const auto img = testimg::make("windows", 300, 200);
    for (int enc : {0, 2, 4, 5, 16}) {
        EncoderManager mgr(EncoderManager::Family::window);
        mgr.setLocalFormat(rfb::PixelFormat::rgb888(), 300, 200);
        ASSERT_TRUE(mgr.selectEncoding(enc));
        mgr.setOrigin({100, 50, 300, 200});
        rfb::UpdateList list;
        list.changed = {{100, 50, 120, 60}};
        std::vector<std::uint8_t> out;
        ASSERT_EQ(mgr.buildUpdate(list, img.view(), out), 1);
        // header 4 bytes, then x, y of the first record
        EXPECT_EQ(std::vector<std::uint8_t>(out.begin() + 4, out.begin() + 12),
                  (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 20, 0, 10}))
            << enc;
    }
}

TEST(CodecRoundTrip, CopyRectRecordsComeFirstAndMoveThePixels) {
    // Draw an image, then move a block inside it with a CopyRect plus a changed strip.
    auto img = testimg::make("gradient", 64, 48);
    EncoderManager mgr;
    auto bytes = stream(img, 16, rfb::PixelFormat::wire16(), {{0, 0, 64, 48}}, mgr);
    rfb::UpdateList list;
    list.copied = {{20, 10, 40, 30}};
    list.copyOffset = {10, 5};  // source (10, 5) .. (30, 25)
    list.changed = {{0, 0, 8, 8}};
    std::vector<std::uint32_t> moved = img.pixels;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) moved[(10 + y) * 64 + 20 + x] = img.pixels[(5 + y) * 64 + 10 + x];
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) moved[y * 64 + x] = 0xFF00FF;
    testimg::Image after{64, 48, moved};
    const std::size_t updateAt = bytes.size();
    ASSERT_EQ(mgr.buildUpdate(list, after.view(), bytes), 2);
    EXPECT_EQ(bytes[updateAt + 3], 2);  // record count
    EXPECT_EQ(bytes[updateAt + 4 + 11], 1);  // first record is CopyRect
    RgbImage out;
    Collect events;
    decodeAll(bytes, out, events);
    EXPECT_TRUE(events.warnings.empty());
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x)
            ASSERT_EQ(out.at(x, y), testimg::throughWire(moved[y * 64 + x], rfb::PixelFormat::wire16())) << x << "," << y;
}

}  // namespace
