#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>

#include "client/sharing/EncodeCoRRE.h"
#include "client/sharing/EncodeHexT.h"
#include "client/sharing/EncodeRRE.h"
#include "client/sharing/EncodeZRLE.h"
#include "client/sharing/EncoderManager.h"
#include "client/sharing/ClientConnection.h"
#include "client/sharing/RgbImage.h"
#include "client/sharing/InitMessage.h"
#include "client/sharing/rdr/MemInStream.h"
#include "client/sharing/tests/TestImages.h"

namespace {

using rfb::PixelFormat;
using rfb::Rect;
using Bytes = std::vector<std::uint8_t>;

std::uint16_t be16(const Bytes& b, std::size_t at) { return std::uint16_t(b[at] << 8 | b[at + 1]); }
std::uint32_t be32(const Bytes& b, std::size_t at) {
    return std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 | std::uint32_t(b[at + 2]) << 8 | b[at + 3];
}

Bytes encode(vncEncoder& enc, const testimg::Image& img, const Rect& r, const PixelFormat& wire) {
    EXPECT_TRUE(enc.setTranslation(PixelFormat::rgb888(), wire));
    Bytes out(enc.requiredBufferSize(r.width(), r.height()));
    out.resize(enc.encodeRect(img.view(), out, r));
    return out;
}

Bytes inflateAll(const std::uint8_t* data, std::size_t n) {
    z_stream zs{};
    inflateInit(&zs);
    Bytes out(1 << 20);
    zs.next_in = const_cast<std::uint8_t*>(data);
    zs.avail_in = static_cast<uInt>(n);
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(inflate(&zs, Z_SYNC_FLUSH), Z_OK);
    EXPECT_EQ(zs.avail_in, 0u);
    out.resize(out.size() - zs.avail_out);
    inflateEnd(&zs);
    return out;
}

// The tile bytes of a one-rect ZRLE record.
Bytes zrleTiles(const testimg::Image& img, const PixelFormat& wire) {
    vncEncodeZRLE enc;
    const Bytes rec = encode(enc, img, {0, 0, img.width, img.height}, wire);
    EXPECT_EQ(be32(rec, 8), 16u);
    EXPECT_EQ(be32(rec, 12), rec.size() - 16);
    return inflateAll(rec.data() + 16, rec.size() - 16);
}

testimg::Image blank(int w, int h, std::uint32_t c) { return {w, h, std::vector<std::uint32_t>(std::size_t(w) * h, c)}; }

TEST(ZrleTiles, SubencodingChosenPerTile) {
    const PixelFormat w8 = PixelFormat::wire8();
    // One colour: subencoding 1 and the single pixel (white is 0xFF in the 8-bit format).
    EXPECT_EQ(zrleTiles(blank(64, 64, 0xFFFFFF), w8), (Bytes{1, 0xFF}));

    // Two colours in alternating columns: packed palette, one bit per pixel.
    auto cols = blank(64, 64, 0);
    for (int y = 0; y < 64; ++y)
        for (int x = 1; x < 64; x += 2) cols.at(x, y) = 0xFFFFFF;
    Bytes packed = zrleTiles(cols, w8);
    ASSERT_EQ(packed.size(), 1u + 2 + 64 * 8);
    EXPECT_EQ(packed[0], 2);
    EXPECT_EQ(packed[1], 0x00);
    EXPECT_EQ(packed[2], 0xFF);
    EXPECT_TRUE(std::all_of(packed.begin() + 3, packed.end(), [](std::uint8_t b) { return b == 0x55; }));

    // More than 127 distinct values: no palette, so raw (0) or plain RLE (128).
    const Bytes many = zrleTiles(testimg::make("noise", 64, 64), PixelFormat::wire16());
    EXPECT_TRUE(many[0] == 0 || many[0] == 128) << int(many[0]);
    EXPECT_EQ(many[0], 0);  // noise has no runs worth coding
    EXPECT_EQ(many.size(), 1u + 64 * 64 * 2);

    // A 256-pixel run in palette RLE: index | 128, then 255 and 0. The palette is ordered by
    // how often each colour occurs, so black (256 pixels against 1920 each of red and blue)
    // has index 2.
    auto runs = blank(64, 64, 0x000000);
    int i = 256;
    for (int k = 0; i < 64 * 64; ++k)
        for (int j = 0; j < 10 && i < 64 * 64; ++j, ++i) runs.pixels[i] = (k % 2) ? 0xFF0000 : 0x0000FF;
    const Bytes pal = zrleTiles(runs, PixelFormat::wire16());
    ASSERT_GE(pal.size(), 10u);
    EXPECT_EQ(pal[0], 128 + 3);
    EXPECT_EQ((Bytes{pal[7], pal[8], pal[9]}), (Bytes{0x82, 255, 0}));

    // Many runs of one pixel colour each in a 16-colour tile at 8 bits: plain RLE beats the rest.
    auto stripes = blank(64, 64, 0);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) stripes.at(x, y) = (y % 8) * 0x202020u;
    const Bytes rle = zrleTiles(stripes, w8);
    EXPECT_EQ(rle[0] & 128, 128);
}

// The same glyph in two tiles whose colours differ: both palettes follow the rect's ranking,
// the second one the first's prefix plus its extra colour, so black has the same index in
// both, though the second tile shows red before anything else.
TEST(ZrleTiles, PalettesFollowOneRankingAcrossTiles) {
    auto img = blank(64, 128, 0xFFFFFF);
    for (int tile = 0; tile < 2; ++tile)
        for (int y = 20; y < 28; ++y)
            for (int x = 10; x < 18; ++x)
                if ((x + y) % 3 != 0) img.at(x, tile * 64 + y) = 0x000000;
    img.at(0, 64) = 0xFF0000;
    const Bytes tiles = zrleTiles(img, PixelFormat::wire16());
    // Palette RLE with white, black (and red): 16-bit pixels little-endian, red is 0x003F.
    const Bytes first = {128 + 2, 0xFF, 0xFF, 0x00, 0x00};
    const Bytes second = {128 + 3, 0xFF, 0xFF, 0x00, 0x00, 0x3F, 0x00};
    ASSERT_GT(tiles.size(), first.size());
    EXPECT_TRUE(std::equal(first.begin(), first.end(), tiles.begin()));
    EXPECT_NE(std::search(tiles.begin() + 1, tiles.end(), second.begin(), second.end()), tiles.end());
}

TEST(ZrleTiles, EveryRectIsItsOwnZlibStream) {
    const auto img = testimg::make("windows", 200, 100);
    vncEncodeZRLE enc;
    const Bytes a = encode(enc, img, {0, 0, 100, 100}, PixelFormat::wire16());
    const Bytes b = encode(enc, img, {100, 0, 200, 100}, PixelFormat::wire16());
    for (const Bytes* rec : {&a, &b}) {
        ASSERT_GT(rec->size(), 18u);
        EXPECT_EQ((*rec)[16], 0x78);  // zlib header
        EXPECT_FALSE(inflateAll(rec->data() + 16, rec->size() - 16).empty());
    }
}

TEST(CoRRE, SplitsIntoMaxTilesAndCountsThem) {
    const auto img = testimg::make("text", 100, 60);
    vncEncodeCoRRE enc;
    enc.seedRandom(1);
    ASSERT_TRUE(enc.setTranslation(PixelFormat::rgb888(), PixelFormat::wire8()));
    const Rect r{10, 10, 60, 40};  // 50 x 30
    ASSERT_EQ(enc.codedRectCount(r), 6);
    Bytes out(enc.requiredBufferSize(50, 30));
    out.resize(enc.encodeRect(img.view(), out, r));
    ASSERT_FALSE(out.empty());
    std::vector<Rect> tiles;
    for (std::size_t at = 0; at < out.size();) {
        const Rect t = Rect::fromSize(be16(out, at), be16(out, at + 2), be16(out, at + 4), be16(out, at + 6));
        const std::uint32_t enc = be32(out, at + 8);
        tiles.push_back(t);
        at += 12;
        if (enc == 0) at += std::size_t(t.width()) * t.height();
        else {
            ASSERT_EQ(enc, 4u);
            at += 4 + 1 + std::size_t(be32(out, at)) * 5;
        }
    }
    EXPECT_EQ(tiles, (std::vector<Rect>{{10, 10, 34, 34}, {34, 10, 58, 34}, {58, 10, 60, 34},
                                        {10, 34, 34, 40}, {34, 34, 58, 40}, {58, 34, 60, 40}}));
    // The split rect's statistics make the next count move the tile size by the first
    // adjustment (+1), compression not having got worse than nothing.
    EXPECT_EQ(enc.codedRectCount(Rect{0, 0, 25, 25}), 1);
    EXPECT_EQ(enc.maxWidth(), 25);
    EXPECT_EQ(enc.maxHeight(), 25);
    EXPECT_EQ(enc.threshold(), 51);
    enc.setMaxTileSize(256, 300);
    EXPECT_EQ(enc.maxWidth(), 1);
    EXPECT_EQ(enc.maxHeight(), 44);
}

TEST(RRE, FallsBackToRawWhenSubrectsCostMore) {
    vncEncodeRRE enc;
    const Bytes noisy = encode(enc, testimg::make("noise", 20, 20), {0, 0, 20, 20}, PixelFormat::wire16());
    EXPECT_EQ(be32(noisy, 8), 0u);
    EXPECT_EQ(noisy.size(), 12u + 20 * 20 * 2);
    // One square on a plain background: one sub-rectangle.
    auto square = blank(20, 20, 0xFFFFFF);
    for (int y = 5; y < 9; ++y)
        for (int x = 3; x < 10; ++x) square.at(x, y) = 0;
    const Bytes rre = encode(enc, square, {0, 0, 20, 20}, PixelFormat::wire16());
    EXPECT_EQ(rre, (Bytes{0, 0, 0, 0, 0, 20, 0, 20, 0, 0, 0, 2,  // header
                          0, 0, 0, 1, 0xFF, 0xFF,                 // count, background
                          0, 0, 0, 3, 0, 5, 0, 7, 0, 4}));        // black 7 x 4 at (3, 5)
}

TEST(Hextile, RepeatsNoColourThatTheViewerAlreadyHas) {
    auto img = blank(32, 16, 0xFFFFFF);
    img.at(20, 3) = 0;  // second tile: white with one black pixel
    vncEncodeHexT enc;
    const Bytes out = encode(enc, img, {0, 0, 32, 16}, PixelFormat::wire8());
    EXPECT_EQ(Bytes(out.begin() + 12, out.end()),
              (Bytes{2, 0xFF,                      // solid white tile
                     8 | 4, 0x00, 1, 4 << 4 | 3, 0}));  // same background, black foreground, one 1x1
}

TEST(EncoderManager, SelectionKeepsZrleAndRefusesUnknownEncodings) {
    EncoderManager mgr;
    mgr.setLocalFormat(PixelFormat::rgb888(), 64, 64);
    ASSERT_TRUE(mgr.selectEncoding(16));
    vncEncoder* zrle = mgr.encoder();
    ASSERT_TRUE(mgr.selectEncoding(5));
    ASSERT_TRUE(mgr.selectEncoding(16));
    EXPECT_EQ(mgr.encoder(), zrle);
    EXPECT_FALSE(mgr.selectEncoding(7));
    EXPECT_FALSE(mgr.selectEncoding(1));
    EXPECT_EQ(mgr.encoding(), 16);
    EXPECT_EQ(mgr.outputBufferSize(), zrle->requiredBufferSize(64, 64));
}

TEST(EncoderManager, FailedRectsAreNotCountedAndHugeUpdatesSplit) {
    // 70000 one-pixel rects need more records than a 16-bit count holds; a rect outside the
    // image fails and must not be counted. The decoder must then see every pixel.
    const auto img = testimg::make("noise", 300, 300);
    EncoderManager mgr;
    mgr.setLocalFormat(PixelFormat::rgb888(), 300, 300);
    ASSERT_TRUE(mgr.selectEncoding(0));
    rfb::UpdateList list;
    for (int i = 0; i < 70000; ++i) list.changed.push_back(Rect::fromSize(i % 300, i / 300, 1, 1));
    list.changed.push_back({290, 290, 310, 310});
    Bytes bytes = rfb::initMessage(300, 300, PixelFormat::wire16(), u"");
    const std::size_t updateAt = bytes.size();
    EXPECT_EQ(mgr.buildUpdate(list, img.view(), bytes), 70000);
    EXPECT_EQ(be16(bytes, updateAt + 2), 65535);
    RgbImage out;
    ClientConnection conn(out);
    rdr::MemInStream in(bytes);
    while (in.remaining() > 0) conn.readMessage(in);
    EXPECT_EQ(out.updates(), 1 + 2);
    for (int i = 0; i < 70000; ++i)
        ASSERT_EQ(out.at(i % 300, i / 300), testimg::throughWire(img.pixels[i], PixelFormat::wire16())) << i;
}

}  // namespace
