// The renderer child with real LibreOffice: documents of every kind open and paint, typing
// reaches a text, slides change, and bad files, a killed or hung renderer and a missing
// program leave nothing open and the caller alive. One renderer serves most tests: the
// office's start is the slow part.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <utility>
#include <thread>

#include <signal.h>
#include <sys/stat.h>

#include "client/documents/DocumentSession.h"
#include "client/documents/tests/Fixtures.h"

using namespace documents;

namespace {

const docfixtures::Files& fx() { return docfixtures::files(DOC_RENDERER_PROGRAM); }

RendererClient::Options options() {
    RendererClient::Options o;
    o.program = DOC_RENDERER_PROGRAM;
    o.profileDir = fx().profile;
    return o;
}

RendererClient& shared() {
    static RendererClient client(options());
    return client;
}

KindInfo kind(const char* progId) { return *kindFor(progId); }

// The pixel (BGRA) at the centre of the first page or slide, painted at 200 x 150.
std::uint32_t centre(DocumentSession& s) {
    std::vector<std::uint8_t> px;
    const auto& i = s.info();
    if (!s.paint(200, 150, {0, 0, i.widthTwips, i.heightTwips}, px)) return 0xDEADBEEF;
    const std::size_t at = (75 * 200 + 100) * 4;
    return std::uint32_t(px[at + 2]) << 16 | std::uint32_t(px[at + 1]) << 8 | px[at];
}

int darkPixels(const std::vector<std::uint8_t>& px) {
    int n = 0;
    for (std::size_t i = 0; i + 3 < px.size(); i += 4)
        if (px[i] < 128 && px[i + 1] < 128 && px[i + 2] < 128) ++n;
    return n;
}

// Pixels of the chart's columns (LibreOffice's first series colour, a dark blue) in a canvas.
int chartBluePixels(const std::vector<std::uint8_t>& px) {
    int n = 0;
    for (std::size_t i = 0; i + 3 < px.size(); i += 4) {
        const int b = px[i], g = px[i + 1], r = px[i + 2];
        if (b > 100 && r < 60 && g < 110 && b - g > 40) ++n;
    }
    return n;
}

void damage(const std::string& from, const std::string& to) {
    std::ifstream in(from, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (std::size_t i = bytes.size() / 3; i < bytes.size() / 3 + 64 && i < bytes.size(); ++i) bytes[i] ^= 0x5A;
    std::ofstream(to, std::ios::binary) << bytes;
}

}  // namespace

TEST(RendererTest, EveryKindOpensWithItsDocumentType) {
    struct Case {
        const char* progId;
        std::string path;
        int docType;  // 0 text, 1 spreadsheet, 2 presentation, 3 drawing
    };
    const Case cases[] = {
        {"PowerPoint.Show", fx().pptx, 2}, {"Word.Document", fx().docx, 0}, {"Excel.sheet", fx().xlsx, 1},
        {"Visio.Drawing", fx().odg, 3},    {"Paint.Picture", fx().bmp, 3},
        // The file's own type decides, not the command's kind.
        {"Excel.sheet", fx().docx, 0},
    };
    DocumentSession s(shared());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        ASSERT_TRUE(s.open(kind(c.progId), c.path)) << s.lastError();
        EXPECT_EQ(s.info().docType, c.docType);
        EXPECT_GT(s.info().widthTwips, 0);
        EXPECT_NE(centre(s), 0xDEADBEEFu);
    }
    s.close();
    EXPECT_FALSE(s.isOpen());
}

TEST(RendererTest, NewDocumentsOfEveryKind) {
    DocumentSession s(shared());
    for (const KindInfo& k : kindTable()) {
        SCOPED_TRACE(std::string(k.progId));
        ASSERT_TRUE(s.open(k, std::nullopt)) << s.lastError();
        EXPECT_GE(s.info().docType, 0);
    }
    s.close();
}

TEST(RendererTest, SlidesChangeWithSetPart) {
    DocumentSession s(shared());
    ASSERT_TRUE(s.open(kind("PowerPoint.Show"), fx().pptx));
    EXPECT_TRUE(s.slideShow());
    EXPECT_EQ(s.info().parts, 3);
    EXPECT_EQ(centre(s), 0xFF0000u);
    ASSERT_TRUE(s.setPart(1));
    EXPECT_EQ(centre(s), 0x00FF00u);
    ASSERT_TRUE(s.setPart(2));
    EXPECT_EQ(centre(s), 0x0000FFu);
    EXPECT_FALSE(s.setPart(3));  // past the last slide: refused, still open
    EXPECT_TRUE(s.isOpen());
}

TEST(RendererTest, TypedTextShowsInTheTile) {
    DocumentSession s(shared());
    ASSERT_TRUE(s.open(kind("Word.Document"), std::nullopt));
    // The top of the first page, where the cursor stands.
    const docproto::Rect area{0, 0, 6000, 2000};
    std::vector<std::uint8_t> before, after;
    ASSERT_TRUE(s.paint(400, 133, area, before));
    for (char c : std::string("WWWWWWWW")) {
        ASSERT_TRUE(s.key(0, c, 0));
        ASSERT_TRUE(s.key(1, c, 0));
    }
    // The office types on its own thread; wait for the invalidation and the ink.
    bool inked = false;
    for (int i = 0; i < 200 && !inked; ++i) {
        s.poll();
        ASSERT_TRUE(s.paint(400, 133, area, after));
        inked = darkPixels(after) > darkPixels(before) + 20;
        if (!inked) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(inked);
}

TEST(RendererTest, BadFilesLeaveNothingOpen) {
    const std::string dir = fx().dir;
    {
        std::ifstream in(fx().pptx, std::ios::binary);
        std::string head(1000, '\0');
        in.read(head.data(), 1000);
        std::ofstream(dir + "/truncated.pptx", std::ios::binary) << head;
    }
    DocumentSession s(shared());
    for (const std::string& path : {dir + "/truncated.pptx", dir + "/missing.docx"}) {
        SCOPED_TRACE(path);
        // Whether the office refuses or the child dies, the result is the same.
        EXPECT_FALSE(s.open(kind("PowerPoint.Show"), path));
        EXPECT_FALSE(s.isOpen());
    }
    EXPECT_TRUE(s.open(kind("Word.Document"), fx().docx)) << s.lastError();
}

// LibreOffice asks how to import a .csv; the renderer answers with the import's defaults, so
// the file opens in the same renderer instead of waiting for the load time-out.
TEST(RendererTest, CsvOpensWithoutWaitingOnItsImportDialog) {
    DocumentSession s(shared());
    ASSERT_TRUE(shared().ensureStarted()) << shared().lastError();
    const pid_t renderer = shared().pid();
    ASSERT_TRUE(s.open(kind("Excel.sheet"), fx().csv)) << s.lastError();
    EXPECT_EQ(s.info().docType, 1);
    EXPECT_EQ(shared().pid(), renderer);  // answered, not killed for a time-out
    // The text is on the sheet.
    std::vector<std::uint8_t> firstRows;
    ASSERT_TRUE(s.paint(200, 51, {0, 0, 3000, 765}, firstRows));
    EXPECT_GT(darkPixels(firstRows), 50);
}

// A file whose bytes are damaged opens or fails, but never leaves a question open that holds
// the office: the renderer that tried it answers the next request.
TEST(RendererTest, DamagedFilesAnswerWithoutHanging) {
    const std::string dir = fx().dir;
    damage(fx().docx, dir + "/damaged.docx");
    damage(fx().xlsx, dir + "/damaged.xlsx");
    DocumentSession s(shared());
    ASSERT_TRUE(shared().ensureStarted()) << shared().lastError();
    for (const auto& [progId, path] : {std::pair{"Word.Document", dir + "/damaged.docx"},
                                       std::pair{"Excel.sheet", dir + "/damaged.xlsx"}}) {
        SCOPED_TRACE(path);
        // A long limit: an unanswered question would show as a time-out, not as a slow pass.
        const bool opened = s.open(kind(progId), path, std::chrono::minutes(2));
        if (!opened) {
            EXPECT_EQ(s.lastError().find("in time"), std::string::npos) << s.lastError();
        }
        // LibreOffice may crash while closing a document it repaired; that costs the renderer,
        // never the caller, and the next document opens in a new one.
        EXPECT_TRUE(s.open(kind("Word.Document"), fx().docx)) << s.lastError();
    }
}

// "New Graph Chart" (both identifiers) gives a spreadsheet with a column chart at the top
// left, where the view opens; a chart workbook opened through "Open Graph Chart" shows its chart.
TEST(RendererTest, ChartKindsShowAChart) {
    DocumentSession s(shared());
    const docproto::Rect topLeft{0, 0, 9000, 5000};
    for (const char* progId : {"Excel.Chart", "MSGraph.Chart"}) {
        SCOPED_TRACE(progId);
        ASSERT_TRUE(s.open(kind(progId), std::nullopt)) << s.lastError();
        EXPECT_EQ(s.info().docType, 1);
        std::vector<std::uint8_t> px;
        ASSERT_TRUE(s.paint(600, 333, topLeft, px));
        EXPECT_GT(chartBluePixels(px), 2000);
    }
    ASSERT_TRUE(s.open(kind("MSGraph.Chart"), fx().chart)) << s.lastError();
    std::vector<std::uint8_t> px;
    ASSERT_TRUE(s.paint(600, 333, topLeft, px));
    EXPECT_GT(chartBluePixels(px), 2000);
    // A plain spreadsheet has none of that blue: the count tells a chart from a sheet.
    ASSERT_TRUE(s.open(kind("Excel.sheet"), std::nullopt)) << s.lastError();
    ASSERT_TRUE(s.paint(600, 333, topLeft, px));
    EXPECT_EQ(chartBluePixels(px), 0);
}

TEST(RendererTest, NonAsciiPathOpens) {
    const std::string path = fx().dir + "/Präsentation été #1 %20.pptx";
    std::filesystem::copy_file(fx().pptx, path, std::filesystem::copy_options::overwrite_existing);
    DocumentSession s(shared());
    ASSERT_TRUE(s.open(kind("PowerPoint.Show"), path)) << s.lastError();
    EXPECT_EQ(s.info().parts, 3);
}

TEST(RendererTest, KilledRendererIsReportedAndRestarted) {
    DocumentSession s(shared());
    ASSERT_TRUE(s.open(kind("Word.Document"), fx().docx));
    const pid_t first = shared().pid();
    ASSERT_GT(first, 0);
    ASSERT_EQ(kill(first, SIGKILL), 0);
    s.poll();
    EXPECT_FALSE(s.isOpen());
    EXPECT_TRUE(s.takeRendererLost());
    EXPECT_FALSE(s.takeRendererLost());  // told once
    ASSERT_TRUE(s.open(kind("Word.Document"), fx().docx)) << s.lastError();
    EXPECT_NE(shared().pid(), first);
}

TEST(RendererTest, HungRendererIsAbandonedAndReplaced) {
    DocumentSession s(shared());
    ASSERT_TRUE(shared().ensureStarted()) << shared().lastError();
    const pid_t hung = shared().pid();
    // A stopped process answers nothing, like an office stuck in a load.
    ASSERT_EQ(kill(hung, SIGSTOP), 0);
    EXPECT_FALSE(s.open(kind("Word.Document"), fx().docx, std::chrono::milliseconds(1000)));
    EXPECT_FALSE(s.isOpen());
    EXPECT_EQ(kill(hung, 0), -1);  // killed and reaped
    ASSERT_TRUE(s.open(kind("Word.Document"), fx().docx)) << s.lastError();
    EXPECT_NE(shared().pid(), hung);
}

TEST(RendererTest, MissingRendererProgramFailsQuietly) {
    RendererClient::Options o = options();
    o.program = fx().dir + "/no-such-renderer";
    RendererClient client(o);
    DocumentSession s(client);
    EXPECT_FALSE(s.open(kind("Word.Document"), std::nullopt));
    EXPECT_FALSE(s.isOpen());
    EXPECT_FALSE(s.lastError().empty());
}
