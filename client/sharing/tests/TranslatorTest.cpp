#include <gtest/gtest.h>

#include <cstring>

#include "client/sharing/rfb/ColourConverter.h"
#include "client/sharing/rfb/Translator.h"

namespace {

using rfb::PixelFormat;
using rfb::Translator;

std::uint32_t translateOne(const PixelFormat& local, const PixelFormat& wire, std::uint32_t pixel,
                           std::span<const rfb::PaletteEntry> palette = {}) {
    Translator t;
    EXPECT_TRUE(t.select(local, wire, palette));
    std::uint8_t src[4], dst[4] = {};
    std::memcpy(src, &pixel, 4);
    t.translate(src, dst, 4, 1, 1);
    std::uint32_t out = 0;
    std::memcpy(&out, dst, t.effective().bitsPerPixel / 8);
    return out;
}

TEST(Translator, KnownValuesToTheWireFormats) {
    const PixelFormat rgb555{16, 16, 0, 1, 31, 31, 31, 10, 5, 0};
    struct Case {
        PixelFormat local, wire;
        std::uint32_t in, out;
        Translator::Kind kind;
    } cases[] = {
        {PixelFormat::rgb888(), PixelFormat::wire16(), 0x00FFFFFF, 0xFFFF, Translator::Kind::threeTable},
        {PixelFormat::rgb888(), PixelFormat::wire16(), 0x00FF0000, 0x003F, Translator::Kind::threeTable},
        {PixelFormat::rgb888(), PixelFormat::wire16(), 0x000000FF, 0xF800, Translator::Kind::threeTable},
        {rgb555, PixelFormat::wire8(), 0x7FFF, 0xFF, Translator::Kind::oneTable},
        {rgb555, PixelFormat::wire8(), 0x7C00, 0x07, Translator::Kind::oneTable},
        {PixelFormat::wire16(), PixelFormat::wire16(), 0x1234, 0x1234, Translator::Kind::identity},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(translateOne(c.local, c.wire, c.in), c.out) << std::hex << c.in;
        Translator t;
        ASSERT_TRUE(t.select(c.local, c.wire));
        EXPECT_EQ(t.kind(), c.kind);
    }
}

TEST(Translator, EveryWidthInAndOutMatchesTheScalingRule) {
    // True-colour formats of 8, 16 and 32 bits, one of them big-endian, translated into each
    // other through whichever routine selection picks; the reference is the scaling rule
    // applied per component.
    const PixelFormat formats[] = {
        {8, 8, 0, 1, 7, 7, 3, 5, 2, 0},
        {16, 16, 0, 1, 31, 63, 31, 11, 5, 0},
        {32, 24, 0, 1, 255, 255, 255, 16, 8, 0},
        {32, 24, 1, 1, 1023, 1023, 1023, 20, 10, 0},
    };
    for (const auto& local : formats) {
        for (const auto& wire : formats) {
            Translator t;
            ASSERT_TRUE(t.select(local, wire));
            const int inBytes = local.bitsPerPixel / 8, outBytes = wire.bitsPerPixel / 8;
            // A 3 x 2 rect out of a 5-pixel-wide source, to check strides and packing.
            std::vector<std::uint8_t> src(5 * 2 * inBytes);
            for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<std::uint8_t>(i * 37 + 11);
            std::vector<std::uint8_t> dst(3 * 2 * outBytes + 1, 0xAB);
            t.translate(src.data() + inBytes, dst.data(), 5 * inBytes, 3, 2);
            EXPECT_EQ(dst.back(), 0xAB) << "wrote past the packed rows";
            for (int y = 0; y < 2; ++y)
                for (int x = 0; x < 3; ++x) {
                    std::uint32_t p = 0, q = 0;
                    std::memcpy(&p, src.data() + (y * 5 + 1 + x) * inBytes, inBytes);
                    std::memcpy(&q, dst.data() + (y * 3 + x) * outBytes, outBytes);
                    if (wire.bigEndian != local.bigEndian) q = outBytes == 4 ? __builtin_bswap32(q) : outBytes == 2 ? std::uint16_t(q << 8 | q >> 8) : q;
                    auto comp = [&](unsigned ls, unsigned lmax, unsigned es, unsigned emax) {
                        return (((p >> ls) & lmax) * emax + lmax / 2) / lmax << es;
                    };
                    // Identity copies every bit, the unused ones too.
                    const std::uint32_t expect = local == wire ? p : comp(local.redShift, local.redMax, wire.redShift, wire.redMax) |
                                                 comp(local.greenShift, local.greenMax, wire.greenShift, wire.greenMax) |
                                                 comp(local.blueShift, local.blueMax, wire.blueShift, wire.blueMax);
                    EXPECT_EQ(q, expect) << int(local.bitsPerPixel) << "->" << int(wire.bitsPerPixel);
                }
        }
    }
}

TEST(Translator, RunsOfOneColourAndChangesBetweenRowsTranslateLikeSinglePixels) {
    // The three-table routine reuses the result of a pixel equal to the one before it: runs,
    // a change back to an earlier colour, and a row that starts with another colour than the
    // previous one ended with must all come out as each pixel alone would. A rect of no width
    // at the very end of the image reads nothing (ASan would see a read past the buffer).
    Translator t;
    ASSERT_TRUE(t.select(PixelFormat::rgb888(), PixelFormat::wire16()));
    const std::uint32_t a = 0x00FF0000, b = 0x000000FF, c = 0x00123456;
    const std::vector<std::uint32_t> src = {a, a, b, b, a, c, c, c, a, a};  // two rows of five
    std::vector<std::uint16_t> dst(src.size());
    t.translate(reinterpret_cast<const std::uint8_t*>(src.data()), reinterpret_cast<std::uint8_t*>(dst.data()), 5 * 4,
                5, 2);
    for (std::size_t i = 0; i < src.size(); ++i)
        EXPECT_EQ(dst[i], translateOne(PixelFormat::rgb888(), PixelFormat::wire16(), src[i])) << i;
    const std::vector<std::uint8_t> one(4, 0x11);
    std::uint16_t out = 0xABCD;
    t.translate(one.data() + one.size(), reinterpret_cast<std::uint8_t*>(&out), 0, 0, 1);
    EXPECT_EQ(out, 0xABCD);
}

TEST(Translator, ColourMapFillsMissingEntriesWithCornerColours) {
    PixelFormat palette8{8, 8, 0, 0, 0, 0, 0, 0, 0, 0};
    const rfb::PaletteEntry two[] = {{0, 0, 0}, {255, 255, 255}};
    EXPECT_EQ(translateOne(palette8, PixelFormat::wire16(), 1, two), 0xFFFFu);
    EXPECT_EQ(translateOne(palette8, PixelFormat::wire16(), 5, two), 0xF83Fu);  // red + blue
    EXPECT_EQ(translateOne(palette8, PixelFormat::wire16(), 2, two), 0x07C0u);  // green
    Translator t;
    ASSERT_TRUE(t.select(palette8, PixelFormat::wire8(), two));
    EXPECT_EQ(t.kind(), Translator::Kind::colourMap);
    // Palette to palette of the same width needs no table.
    ASSERT_TRUE(t.select(palette8, palette8));
    EXPECT_EQ(t.kind(), Translator::Kind::identity);
}

TEST(Translator, UnsupportedFormatsAreRefused) {
    const PixelFormat bpp24{24, 24, 0, 1, 255, 255, 255, 16, 8, 0};
    const PixelFormat palette16{16, 16, 0, 0, 0, 0, 0, 0, 0, 0};
    Translator t;
    EXPECT_FALSE(t.select(bpp24, PixelFormat::wire8()));
    EXPECT_FALSE(t.select(PixelFormat::rgb888(), bpp24));
    EXPECT_FALSE(t.select(PixelFormat::rgb888(), palette16));
    EXPECT_FALSE(t.ready());
    // A palette request from a true-colour screen falls back to the 8-bit wire format.
    const PixelFormat palette8{8, 8, 0, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_TRUE(t.select(PixelFormat::rgb888(), palette8));
    EXPECT_EQ(t.effective(), PixelFormat::wire8());
}

TEST(LocalFormat, DerivedFromTheScreenBitmap) {
    using C = rfb::ScreenBitmapInfo::Compression;
    EXPECT_EQ(rfb::localFormatFor({24, C::plain, {}, false}), PixelFormat::rgb888());
    const PixelFormat f555 = rfb::localFormatFor({16, C::plain, {}, false});
    EXPECT_EQ(f555, (PixelFormat{16, 16, 0, 1, 31, 31, 31, 10, 5, 0}));
    const PixelFormat f565 = rfb::localFormatFor({16, C::bitFields, {0xF800, 0x07E0, 0x001F}, false});
    EXPECT_EQ(f565, (PixelFormat{16, 16, 0, 1, 31, 63, 31, 11, 5, 0}));
    const PixelFormat pal = rfb::localFormatFor({4, C::plain, {}, true});
    EXPECT_EQ(pal.bitsPerPixel, 8);
    EXPECT_EQ(pal.trueColour, 0);
    EXPECT_EQ(rfb::localFormatFor({32, C::other, {}, false}).redMax, 0);
}

TEST(ColourConverter, ViewerConversion) {
    const rfb::ColourConverter c8(PixelFormat::wire8());
    EXPECT_EQ(c8.rgb(0xFF), 0xFFFFFFu);
    EXPECT_EQ(c8.rgb(0x07), 0xFF0000u);
    const rfb::ColourConverter c16(PixelFormat::wire16());
    EXPECT_EQ(c16.rgb(0xF800), 0x0000FFu);
    // Hostile formats (max 0, shifts past the pixel) convert without dividing by zero.
    const rfb::ColourConverter bad(PixelFormat{32, 32, 0, 1, 0, 255, 255, 200, 8, 0});
    EXPECT_EQ(bad.rgb(0xFFFFFFFF), 0x00FFFFu);
}

}  // namespace
