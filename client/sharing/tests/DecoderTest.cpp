/*
 * Builds RFB byte streams by hand (init message, update headers, rect headers, and ZRLE records
 * deflated with the encoder's zlib stream) and feeds them to ClientConnection from a memory
 * stream. A ViewerEvents subclass records warnings, cut text and bells. Faulty or unsupported
 * messages must surface as warnings while reading goes on; a trailing one-pixel red Raw update
 * shows whether the reader is back in step. The last test drives the connection's run loop on its
 * own thread over a stream that is closed and reopened.
 */
#include <gtest/gtest.h>

#include <thread>

#include "client/sharing/ClientConnection.h"
#include "client/sharing/InitMessage.h"
#include "client/sharing/RgbImage.h"
#include "client/sharing/rdr/MemInStream.h"
#include "client/sharing/rdr/MemOutStream.h"
#include "client/sharing/rdr/ZlibOutStream.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using rfb::PixelFormat;

// a is taken by value, so b is appended to a copy and neither argument changes.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// Only the low 16 bits of v are kept, most significant byte first, so 65535 stays in range but
// 65536 would wrap to 0.
Bytes be16(int v) { return {std::uint8_t(v >> 8), std::uint8_t(v)}; }
Bytes be32(std::uint32_t v) { return {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)}; }
Bytes init(int w, int h, PixelFormat pf = PixelFormat::wire8()) { return rfb::initMessage(w, h, pf, u"x"); }
// Rect header of 12 bytes: x, y, width and height as 16-bit values, then the encoding as a 32-bit
// value; negative encodings go out as their two's-complement bit pattern.
Bytes rect(int x, int y, int w, int h, std::int32_t enc) {
    return be16(x) + be16(y) + be16(w) + be16(h) + be32(static_cast<std::uint32_t>(enc));
}
// Message type 0 and a padding byte, then the 16-bit record count; the count need not match the
// records that follow.
Bytes update(const Bytes& records, int count = 1) { return Bytes{0, 0} + be16(count) + records; }
// Deflated as the encoder does it: one stream, sync-flushed.
Bytes deflated(const Bytes& plain) {
    // The braces end z's lifetime before mem's bytes are copied out.
    rdr::MemOutStream mem;
    {
        rdr::ZlibOutStream z(&mem);
        z.writeFrom(plain.data(), static_cast<int>(plain.size()));
        z.flush();
    }
    return Bytes(mem.bytes(), mem.bytes() + mem.size());
}
// A ZRLE record is the rect header with encoding 16, the 32-bit length of the zlib data, then that
// data.
Bytes zrle(int x, int y, int w, int h, const Bytes& tiles) {
    const Bytes z = deflated(tiles);
    return rect(x, y, w, h, 16) + be32(static_cast<std::uint32_t>(z.size())) + z;
}

// A 1x1 red Raw rect at (0, 0): drawn only if the reader is back in step after a fault.
const Bytes redPixel = update(rect(0, 0, 1, 1, 0) + Bytes{0x07});

struct Decoded : ViewerEvents {
    RgbImage image;
    std::vector<std::string> warnings;
    std::u16string cut;
    int bells = 0;
    void warning(std::string_view w) override { warnings.emplace_back(w); }
    void cutText(std::u16string_view t) override { cut = t; }
    void bell() override { ++bells; }

    // A fresh connection per call. Each thrown exception becomes a warning and reading resumes at
    // whatever byte the fault left, so bytes left over from a half-read message are then parsed as
    // new messages.
    void decode(const Bytes& bytes, ClientConnection::Limits limits = {}) {
        ClientConnection conn(image, this, limits);
        rdr::MemInStream in(bytes);
        while (in.remaining() > 0) {
            try {
                conn.readMessage(in);
            } catch (const Exception& e) {
                warnings.emplace_back(e.what());
            }
        }
    }
    bool has(const std::string& text) const {
        for (const auto& w : warnings)
            if (w.find(text) != std::string::npos) return true;
        return false;
    }
};

// Each stream is a 16x16 8-bit init, the faulty message, then redPixel. Rect(10, 10, 10, 10)
// reaches 20 on a 16-pixel screen. x = 65535 plus width 1 passes the 16-bit edge. Copy source (14,
// 14) at 4x4 reaches 18. The packed case has a three-colour palette whose two-bit indices include
// 3. The lying length says 3 bytes where the deflated data is longer.
TEST(Decoder, HostileStreamsAreReportedAndReadingGoesOn) {
    struct Case {
        const char* name;
        Bytes message;
        const char* warning;
        bool backInStep;  // the fault was found at the end of the message's bytes
    } cases[] = {
        {"rect outside the framebuffer", update(rect(10, 10, 10, 10, 0)), "outside the framebuffer", true},
        {"rect past 16-bit edge", update(rect(65535, 0, 1, 1, 0)), "outside the framebuffer", true},
        {"copy source outside", update(rect(0, 0, 4, 4, 1) + be16(14) + be16(14)), "outside the framebuffer", true},
        {"unknown encoding", update(rect(0, 0, 4, 4, 7)), "Unknown rectangle encoding", true},
        {"RRE subrect outside", update(rect(0, 0, 4, 4, 2) + be32(1) + Bytes{1, 2} + be16(3) + be16(0) + be16(2) + be16(1)),
         "Subrectangle outside", true},
        {"CoRRE subrect outside", update(rect(0, 0, 4, 4, 4) + be32(1) + Bytes{1, 2, 0, 3, 1, 2}), "Subrectangle outside", true},
        {"Hextile subrect past its tile", update(rect(0, 0, 4, 4, 5) + Bytes{2 | 8, 0xFF, 1, 3 << 4 | 0, 1 << 4 | 0}),
         "Hextile subrectangle outside its tile", true},
        {"ZRLE packed index out of range", update(zrle(0, 0, 4, 1, Bytes{3, 1, 2, 3, 0b00011011})), "palette index out of range", false},
        {"ZRLE palette RLE index out of range", update(zrle(0, 0, 4, 1, Bytes{130, 1, 2, 5})), "palette index out of range", false},
        {"ZRLE run past its tile", update(zrle(0, 0, 4, 4, Bytes{128, 9, 255, 255})), "run past the end of its tile", false},
        {"ZRLE subencoding 17", update(zrle(0, 0, 4, 4, Bytes{17})), "Invalid ZRLE subencoding", false},
        {"ZRLE subencoding 129", update(zrle(0, 0, 4, 4, Bytes{129, 1})), "Invalid ZRLE subencoding", false},
        {"ZRLE length that lies", update(rect(0, 0, 16, 16, 16) + be32(3) + deflated(Bytes(1 + 256, 0))),
         "Error in ClientConnection::ReadExact", false},
        {"colour map", Bytes{1}, "Unhandled SetColormap message type received!\n", true},
        {"unknown message type", Bytes{9}, "Unhandled message type received!\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Decoded run;
        run.decode(init(16, 16) + c.message + redPixel);
        EXPECT_TRUE(run.has(c.warning)) << (run.warnings.empty() ? "no warning" : run.warnings.front());
        ASSERT_EQ(run.image.width(), 16);
        // Where the reader may still be inside the faulty message's bytes, only the warning and
        // the unchanged size are checked.
        if (c.backInStep) {
            EXPECT_EQ(run.image.at(0, 0), 0xFF0000u);
            EXPECT_EQ(run.warnings.size(), 1u);
        }
    }
}

// maxPixels is 10000, so 101 x 100 = 10100 is refused. The truncated case stops after 20 bytes of
// the init message.
TEST(Decoder, InitMessagesThatCannotBeHonoured) {
    ClientConnection::Limits small;
    small.maxPixels = 100 * 100;
    const Bytes whole = init(8, 8);
    struct Case {
        const char* name;
        Bytes stream;
        const char* warning;
    } cases[] = {
        {"too large", init(101, 100) + redPixel, "Framebuffer too large"},
        {"24 bits per pixel", init(8, 8, PixelFormat{24, 24, 0, 1, 255, 255, 255, 16, 8, 0}) + redPixel,
         "Unsupported pixel format"},
        {"truncated", Bytes(whole.begin(), whole.begin() + 20), "ReadExact"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Decoded run;
        run.decode(c.stream, small);
        EXPECT_TRUE(run.has(c.warning));
        EXPECT_EQ(run.image.pixels().size(), 0u);  // nothing drawn anywhere
    }
    // A later good init recovers, and replaces the size.
    Decoded run;
    // The oversized init is refused and 3x2 is accepted; redPixel draws, then the 5x4 init
    // replaces the size and whitens (0, 0) again.
    run.decode(init(101, 100) + init(3, 2) + redPixel + init(5, 4), small);
    EXPECT_EQ(run.image.width(), 5);
    EXPECT_EQ(run.image.height(), 4);
    EXPECT_EQ(run.image.at(0, 0), 0xFFFFFFu);  // a new init starts white
}

TEST(Decoder, CutTextBellAndNameLengths) {
    // Cut text is type 3, three padding bytes, a 32-bit byte length, then UTF-16 little-endian
    // text; the single byte 2 is a bell.
    Decoded run;
    // Odd length 5: two characters; the odd byte belongs to the message and is skipped.
    run.decode(init(4, 4) + Bytes{3, 0, 0, 0} + be32(5) + Bytes{'h', 0, 'i', 0, 'x'} + Bytes{2} + redPixel);
    EXPECT_EQ(run.cut, u"hi");
    EXPECT_EQ(run.bells, 1);
    EXPECT_TRUE(run.warnings.empty());
    EXPECT_EQ(run.image.at(0, 0), 0xFF0000u);
    // A clipboard text longer than the limit is cut, and the stream stays in step.
    ClientConnection::Limits limits;
    // 12 bytes are six characters. Only three are kept, yet every byte is consumed, since redPixel
    // still decodes.
    limits.maxCutTextChars = 3;
    Decoded cut;
    cut.decode(init(4, 4) + Bytes{3, 0, 0, 0} + be32(12) + Bytes(12, 'a') + redPixel, limits);
    EXPECT_EQ(cut.cut.size(), 3u);
    EXPECT_EQ(cut.image.at(0, 0), 0xFF0000u);
}

// The CPIXEL bytes 0x33, 0x22, 0x11 arrive least significant first and read back as 0x112233. The
// Raw pixel 0x44, 0x55, 0x66, 0 reads back as 0x665544.
TEST(Decoder, ThirtyTwoBitPixelsAndCompactZrlePixels) {
    // 32-bit 888 format: ZRLE carries three-byte pixels; Raw carries four.
    const PixelFormat pf = PixelFormat::rgb888();
    Decoded run;
    const Bytes tiles = Bytes{1, 0x33, 0x22, 0x11};  // solid tile, CPIXEL 0x112233
    run.decode(init(8, 8, pf) + update(zrle(0, 0, 8, 8, tiles)) + update(rect(1, 1, 1, 1, 0) + Bytes{0x44, 0x55, 0x66, 0}));
    EXPECT_TRUE(run.warnings.empty());
    EXPECT_EQ(run.image.at(0, 0), 0x112233u);
    EXPECT_EQ(run.image.at(1, 1), 0x665544u);
}

TEST(ViewerLoop, ClosedStreamWhitensAndRestartsWithTheNextInit) {
    rdr::JNIInStream stream;
    RgbImage image;
    struct Events : ViewerEvents {
        std::atomic<int> warnings{0};
        void warning(std::string_view) override { ++warnings; }
    } events;
    ClientConnection conn(image, &events);
    std::atomic<bool> stop{false};
    // The stream starts closed, so run begins with nothing to read until reopen.
    stream.close();
    std::thread viewer([&] { conn.run(stream, stop, std::chrono::milliseconds(1)); });
    // Polls up to 2000 times with 1 ms sleeps, then returns the condition's final value, so a slow
    // thread fails the check rather than hanging.
    auto waitFor = [](auto cond) {
        for (int i = 0; i < 2000 && !cond(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return cond();
    };
    stream.reopen();
    // A warning in the middle does not stop the loop.
    stream.put(init(8, 8) + Bytes{9} + redPixel);
    // At least two updates are awaited before the red pixel is checked; message 9 in between gives
    // exactly one warning.
    EXPECT_TRUE(waitFor([&] { return image.updates() >= 2; }));
    EXPECT_TRUE(waitFor([&] { return events.warnings.load() == 1; }));
    EXPECT_EQ(image.at(0, 0), 0xFF0000u);
    EXPECT_TRUE(conn.connected());
    stream.close();  // the presenter went away
    EXPECT_TRUE(waitFor([&] { return image.at(0, 0) == 0xFFFFFFu; }));
    stream.reopen();
    stream.put(init(3, 2));
    EXPECT_TRUE(waitFor([&] { return image.width() == 3; }));
    // stop is set before the last close; the join relies on run returning once it sees both.
    stop = true;
    stream.close();
    viewer.join();
}

}  // namespace
