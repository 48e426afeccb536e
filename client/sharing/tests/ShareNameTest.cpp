// The init message's desktop name as the sign of what is shared: what a desktop share
// writes, what a viewer reads from it, and that the viewer hears of every init it takes.
#include <gtest/gtest.h>

#include "client/sharing/ClientConnection.h"
#include "client/sharing/InitMessage.h"
#include "client/sharing/RgbImage.h"
#include "client/sharing/ShareName.h"
#include "client/sharing/rdr/MemInStream.h"

using sharing::SharedSurface;

TEST(ShareName, ADesktopShareNamesTheDisplayWithinSixteenCharacters) {
    struct Case {
        std::u16string computer;
        std::string display;
        std::u16string name;
    } cases[] = {
        {u"ann-pc", ":0", u"ann-pc:0"},
        {u"ann-pc", ":99.0", u"ann-pc:99"},
        {u"ann-pc", "localhost:10.0", u"ann-pc:10"},
        {u"ann-pc", "", u"ann-pc:0"},            // no DISPLAY: still a desktop
        {u"ann-pc", "wayland-0", u"ann-pc:0"},   // no number in it
        {u"abcdefghijklmno", ":0", u"abcdefghijklmn:0"},   // a 15-character computer name is cut by one
        {u"abcdefghijklmno", ":123", u"abcdefghijkl:123"},  // cut to keep 16 characters
        {u"", ":1", u"QVWP:1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.display);
        const std::u16string name = sharing::desktopShareName(c.computer, c.display);
        EXPECT_EQ(name, c.name);
        EXPECT_LE(name.size(), sharing::kMaxDesktopNameChars);
        EXPECT_LE(rfb::initMessage(1, 1, rfb::PixelFormat::wire16(), name).size(), 60u);
        EXPECT_EQ(sharing::surfaceFromName(name), SharedSurface::Desktop);
    }
}

TEST(ShareName, OnlyADisplayNumberAfterANameMeansADesktop) {
    struct Case {
        std::u16string name;
        SharedSurface surface;
    } cases[] = {
        {u"ann-pc:0", SharedSurface::Desktop},
        {u"QVWP:12", SharedSurface::Desktop},
        {u"ann-pc", SharedSurface::Unknown},  // a window share, or a desktop share of an older presenter
        {u"QVWP", SharedSurface::Unknown},
        {u"", SharedSurface::Unknown},
        {u":0", SharedSurface::Unknown},
        {u"ann-pc:", SharedSurface::Unknown},
        {u"ann-pc:0a", SharedSurface::Unknown},
        {u"ann:pc", SharedSurface::Unknown},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sharing::surfaceFromName(c.name), c.surface) << std::string(c.name.begin(), c.name.end());
}

namespace {

struct Names : ViewerEvents {
    std::vector<std::u16string> names;
    void desktopNamed(std::u16string_view n) override { names.emplace_back(n); }
};

}  // namespace

// Every init the viewer takes is reported with its name; one it refuses is not.
TEST(ShareName, TheViewerReportsTheNameOfEveryInitItTakes) {
    RgbImage image;
    Names events;
    ClientConnection conn(image, &events);
    std::vector<std::uint8_t> bytes = rfb::initMessage(4, 3, rfb::PixelFormat::wire16(), u"ann-pc:0");
    const auto resized = rfb::initMessage(6, 5, rfb::PixelFormat::wire8(), u"bob-pc");
    bytes.insert(bytes.end(), resized.begin(), resized.end());
    rfb::PixelFormat bad = rfb::PixelFormat::wire8();
    bad.bitsPerPixel = 24;
    const auto refused = rfb::initMessage(2, 2, bad, u"eve-pc:0");
    bytes.insert(bytes.end(), refused.begin(), refused.end());
    rdr::MemInStream in(bytes);
    conn.readMessage(in);
    conn.readMessage(in);
    EXPECT_THROW(conn.readMessage(in), WarningException);
    EXPECT_EQ(events.names, (std::vector<std::u16string>{u"ann-pc:0", u"bob-pc"}));
}
