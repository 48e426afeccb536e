// The renderer's message format and the document tables: round trips, bounds that a hostile
// peer cannot pass, and the identifiers every command uses.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include "client/documents/DocumentKinds.h"
#include "client/documents/FileUrl.h"
#include "client/documents/RendererProtocol.h"

using namespace docproto;

// Writes an info message to one end of a Unix socket pair, reads it from the other, and checks
// that the fields and both rectangles come back.
TEST(ProtocolTest, InfoRoundTripsThroughASocket) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    DocInfo info{2, 3, 1, 14000, 7875, {{1, 2, 3, 4}, {0, 0, -1, -1}}};
    ASSERT_TRUE(writeMessage(sv[0], Type::info, encodeInfo(info)));
    Message m;
    ASSERT_TRUE(readMessage(sv[1], m, 1000));
    EXPECT_EQ(m.type, Type::info);
    const auto back = decodeInfo(m.body);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->parts, 3);
    EXPECT_EQ(back->part, 1);
    EXPECT_EQ(back->heightTwips, 7875);
    EXPECT_EQ(back->invalid, info.invalid);
    // {0, 0, -1, -1} is the rectangle the renderer sends when the whole document must be redrawn.
    EXPECT_TRUE(back->invalid[1].everything());
    // With the writing end closed, the reader gets end of stream and returns false instead of
    // waiting out its 1000 ms.
    close(sv[0]);
    EXPECT_FALSE(readMessage(sv[1], m, 1000));  // end of stream
    close(sv[1]);
}

// Each head is checked on its own, with no body; the type byte and the length bound must both
// pass.
TEST(ProtocolTest, HeadsOverTheBoundOrOfUnknownTypeAreRefused) {
    struct Case {
        std::array<std::uint8_t, kHeadSize> head;
        bool ok;
    };
    const Case cases[] = {
        {{0, 0, 0, 0, 65}, true},
        {{0x40, 0, 0, 4, 66}, true},           // exactly the bound
        {{0x41, 0, 0, 4, 66}, false},          // one past it
        {{0xFF, 0xFF, 0xFF, 0xFF, 66}, false},
        {{0, 0, 0, 0, 0}, false},
        {{0, 0, 0, 0, 8}, false},
        {{0, 0, 0, 0, 68}, false},
    };
    // On a failed case, the type byte is printed.
    for (const Case& c : cases) EXPECT_EQ(parseHead(c.head).has_value(), c.ok) << int(c.head[4]);
}

// A count that is too large, a rectangle list cut short, or a negative count must each make
// decodeInfo fail, not read past the body.
TEST(ProtocolTest, MalformedInfoBodiesAreRefused) {
    Writer w;
    w.i32(0).i32(1).i32(0).i32(10).i32(10).i32(1000000);  // claims a million rects
    EXPECT_FALSE(decodeInfo(w.body()));
    Writer t;
    t.i32(0).i32(1).i32(0).i32(10).i32(10).i32(1).i32(5);  // one rect, cut short
    EXPECT_FALSE(decodeInfo(t.body()));
    Writer x;
    x.i32(0).i32(1).i32(0).i32(10).i32(10).i32(-1);
    EXPECT_FALSE(decodeInfo(x.body()));
    Writer s;
    s.i32(100);  // a string longer than the body
    Reader r(s.body());
    EXPECT_FALSE(r.text());
    EXPECT_FALSE(r.i32());  // stays failed
}

TEST(ProtocolTest, ReadGivesUpAfterItsTimeOut) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    // Six bytes go in and the writing end stays open, so the reader never sees end of stream and
    // must give up after its 50 ms.
    const std::uint8_t partial[] = {4, 0, 0, 0, 65, 1};
    ASSERT_EQ(write(sv[0], partial, sizeof partial), ssize_t(sizeof partial));
    Message m;
    EXPECT_FALSE(readMessage(sv[1], m, 50));
    close(sv[0]);
    close(sv[1]);
}

// Space, '#', '%' and non-ASCII bytes become %XX, so "my deck#1%" turns into "my%20deck%231%25";
// '/' and '.' stay as they are.
TEST(ProtocolTest, FileUrlsEscapeEverythingButPlainBytes) {
    const std::pair<const char*, const char*> cases[] = {
        {"/tmp/a.pptx", "file:///tmp/a.pptx"},
        {"/tmp/my deck#1%.ppt", "file:///tmp/my%20deck%231%25.ppt"},
        {"/tmp/\xC3\xA9t\xC3\xA9.doc", "file:///tmp/%C3%A9t%C3%A9.doc"},
    };
    for (auto [path, url] : cases) EXPECT_EQ(documents::fileUrl(path), url);
}

TEST(ProtocolTest, KindTableCoversEveryCommandIdentifier) {
    using documents::Kind;
    const std::pair<const char*, Kind> cases[] = {
        {"PowerPoint.Show", Kind::presentation}, {"Word.Document", Kind::text},  {"Excel.sheet", Kind::spreadsheet},
        {"Visio.Drawing", Kind::drawing},        {"Paint.Picture", Kind::drawing}, {"Excel.Chart", Kind::chart},
        {"MSGraph.Chart", Kind::chart},
    };
    for (auto [id, k] : cases) {
        const auto info = documents::kindFor(id);
        ASSERT_TRUE(info) << id;
        EXPECT_EQ(info->kind, k);
        EXPECT_FALSE(documents::filterPatterns(info->currentFilter).empty());
    }
    // "Excel.Sheet" differs from the table's "Excel.sheet" only in case, and no entry is found.
    EXPECT_FALSE(documents::kindFor("Excel.Sheet"));  // identifiers are exact
    const auto ppt = documents::kindFor("PowerPoint.Show");
    // The filter string is a name, then '|', then the patterns; filterName and filterPatterns each
    // take one of the two parts.
    EXPECT_EQ(ppt->classicFilter, "PowerPoint Files (*.ppt;*.pps)|*.ppt;*.pps||");
    EXPECT_EQ(documents::filterPatterns(ppt->classicFilter), "*.ppt;*.pps");
    EXPECT_EQ(documents::filterName(ppt->classicFilter), "PowerPoint Files (*.ppt;*.pps)");
}
