// The "My Document" page with the real renderer child on Qt's offscreen platform: Present's
// order and its silent failures, the tip after every opening, slides moved by keys, typing
// that shows in the tiles, a killed renderer that closes the document and says so.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include <QApplication>
#include <QKeyEvent>
#include <QPointer>

#include "client/documents/tests/Fixtures.h"
#include "client/ui/CDocumentView.h"
#include "client/ui/CShareSpaceView.h"
#include "client/ui/DocumentPresenter.h"

using namespace ui;

namespace {

const docfixtures::Files& fx() { return docfixtures::files(DOC_RENDERER_PROGRAM); }

// Creates the one QApplication on first call. The environment is set before construction because
// the platform plugin is picked in the QApplication constructor. argc and argv are static because
// QApplication keeps references to them for its whole life.
QApplication& app() {
    static int argc = 1;
    static char name[] = "ui_document_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* instance = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("MARIVOLTE_DOC_RENDERER", DOC_RENDERER_PROGRAM, 1);
        setenv("MARIVOLTE_DOC_PROFILE", fx().profile.c_str(), 1);
        return new QApplication(argc, argv);
    }();
    return *instance;
}

// One page (and so one renderer) for every test.
struct Page {
    CShareSpaceView view;
    // Counts calls of the tip action. The page is shared by every test, so each test records the
    // count before acting and checks only the increase.
    int tips = 0;
    Page() {
        view.resize(800, 450);
        view.show();
        view.presenter()->setTipAction([this] { ++tips; });
    }
};

// A raw pointer, so that PageCleanup, not static destruction, decides when the page and its
// renderer child go away.
Page* thePage = nullptr;

Page& page() {
    app();
    // Built lazily and only after app(), because widgets need a QApplication to exist first.
    if (!thePage) thePage = new Page;
    return *thePage;
}

// The page, its renderer child and the pending deletions end before the program does.
class PageCleanup : public ::testing::Environment {
public:
    void TearDown() override {
        delete thePage;
        thePage = nullptr;
        // Runs pending deleteLater deletions now, since no event loop runs after the tests to
        // deliver them.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};
// Registration happens during static initialisation; gtest takes ownership of the environment.
const auto* const cleanup = ::testing::AddGlobalTestEnvironment(new PageCleanup);

QRgb centre(CDocumentView* v) {
    const QImage img = v->viewport()->grab().toImage();
    // Masks off alpha so an opaque red pixel 0xFFFF0000 compares as 0xFF0000.
    return img.pixel(img.width() / 2, img.height() / 2) & 0xFFFFFF;
}

// Counts pixels with qGray below 100, used to detect text ink appearing on a white tile.
int darkPixels(const QImage& img) {
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (qGray(img.pixel(x, y)) < 100) ++n;
    return n;
}

// sendEvent delivers synchronously, so the key's effect has happened by the time this returns,
// with no event loop needed.
void key(QWidget* w, int k, const QString& text = {}) {
    QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier, text);
    QKeyEvent release(QEvent::KeyRelease, k, Qt::NoModifier, text);
    QApplication::sendEvent(w, &press);
    QApplication::sendEvent(w, &release);
}

}  // namespace

TEST(DocumentCommandsTest, SlideShowMovesWithPageKeys) {
    Page& p = page();
    const int tips = p.tips;
    ASSERT_TRUE(p.view.openDocument("PowerPoint.Show", QString::fromStdString(fx().pptx)));
    EXPECT_EQ(p.tips, tips + 1);
    ASSERT_TRUE(p.view.hasOpenDocument());
    CDocumentView* v = p.view.presenter()->view();
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->slideCount(), 3);
    // Slide 0's centre is red; slide indices are zero-based.
    EXPECT_EQ(centre(v), 0xFF0000u);
    key(v, Qt::Key_PageDown);
    EXPECT_EQ(v->slide(), 1);
    EXPECT_EQ(centre(v), 0x00FF00u);
    key(v, Qt::Key_Right);
    key(v, Qt::Key_Right);  // past the last slide: stays
    EXPECT_EQ(v->slide(), 2);
    // From slide 2 back to slide 1, whose centre is green again.
    key(v, Qt::Key_PageUp);
    EXPECT_EQ(centre(v), 0x00FF00u);
    p.view.closeDocument();
    EXPECT_FALSE(p.view.hasOpenDocument());
}

TEST(DocumentCommandsTest, TypingShowsInTheTiles) {
    Page& p = page();
    ASSERT_TRUE(p.view.newDocument("Word.Document"));
    // QPointer, because processEvents may destroy the view; the loop then stops instead of
    // touching a dead object.
    QPointer<CDocumentView> v = p.view.presenter()->view();
    ASSERT_NE(v, nullptr);
    const int before = darkPixels(v->viewport()->grab().toImage());
    for (int i = 0; i < 8; ++i) key(v, Qt::Key_W, QStringLiteral("W"));
    bool inked = false;
    // Up to 200 rounds of at most 50 ms of events, each followed by a poll and a fresh grab; ink
    // counts only when more than 50 extra dark pixels appear.
    for (int i = 0; i < 200 && !inked && v; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        v->pollNow();
        inked = darkPixels(v->viewport()->grab().toImage()) > before + 50;
    }
    EXPECT_TRUE(inked);
}

TEST(DocumentCommandsTest, FailuresLeaveNoItemAndStillShowTheTip) {
    Page& p = page();
    // A document is open first, so every failure case also checks that the previous document gets
    // closed.
    ASSERT_TRUE(p.view.openDocument("Excel.sheet", QString::fromStdString(fx().xlsx)));
    const std::string damaged = fx().dir + "/damaged.pptx";
    {
        std::ifstream in(fx().pptx, std::ios::binary);
        // Only the first 700 bytes of the presentation are copied, giving a truncated file.
        std::string head(700, '\0');
        in.read(head.data(), 700);
        std::ofstream(damaged, std::ios::binary) << head;
    }
    struct Case {
        const char* progId;
        std::string path;
    };
    const Case cases[] = {
        {"PowerPoint.Show", damaged},
        {"No.Such.Server", fx().docx},  // an identifier without a server
        {"Word.Document", fx().dir + "/missing.docx"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.progId);
        const int tips = p.tips;
        EXPECT_FALSE(p.view.openDocument(c.progId, QString::fromStdString(c.path)));
        EXPECT_FALSE(p.view.hasOpenDocument());  // the previous document was closed first
        EXPECT_EQ(p.view.presenter()->view(), nullptr);
        EXPECT_EQ(p.tips, tips + 1);
    }
}

TEST(DocumentCommandsTest, OtherKindsOpen) {
    Page& p = page();
    for (auto [id, path] : {std::pair{"Visio.Drawing", fx().odg}, {"Paint.Picture", fx().bmp}, {"Excel.sheet", fx().xlsx}}) {
        SCOPED_TRACE(id);
        ASSERT_TRUE(p.view.openDocument(id, QString::fromStdString(path)));
        CDocumentView* v = p.view.presenter()->view();
        ASSERT_NE(v, nullptr);
        // Grabbing paints the viewport, which is what makes tilesPainted count above zero.
        v->viewport()->grab();
        EXPECT_GT(v->tilesPainted(), 0);
    }
    p.view.closeDocument();
}

TEST(DocumentCommandsTest, KilledRendererClosesTheDocumentAndSaysSo) {
    Page& p = page();
    QStringList status;
    auto connection = QObject::connect(&p.view, &CShareSpaceView::statusMessage,
                                       [&](const QString& text) { status.append(text); });
    ASSERT_TRUE(p.view.openDocument("Word.Document", QString::fromStdString(fx().docx)));
    // The renderer child's process id, used both to kill it and to prove a new one starts later.
    const pid_t pid = p.view.presenter()->renderer().pid();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    // Polls right away so the dead renderer is noticed within this test, not on a later timer.
    p.view.presenter()->view()->pollNow();
    EXPECT_FALSE(p.view.hasOpenDocument());
    // Exactly one status message: the loss is reported once.
    ASSERT_EQ(status.count(), 1);
    EXPECT_TRUE(status.at(0).contains(QStringLiteral("stopped")));
    // Disconnected before reopening, so the lambda holding the local list is never called after
    // the test returns.
    QObject::disconnect(connection);
    // The next command starts a new renderer.
    EXPECT_TRUE(p.view.openDocument("Word.Document", QString::fromStdString(fx().docx)));
    EXPECT_NE(p.view.presenter()->renderer().pid(), pid);
    p.view.closeDocument();
}

TEST(DocumentCommandsTest, OpenDialogFiltersKeepTheClassicEntryFirst) {
    app();
    const std::pair<const char*, QStringList> cases[] = {
        {"PowerPoint.Show", {"PowerPoint Files (*.ppt *.pps)", "Presentations (*.pptx *.ppsx *.odp)"}},
        {"Word.Document", {"Word Files (*.doc)", "Text Documents (*.docx *.odt *.rtf)"}},
        {"MSGraph.Chart", {"Chart Files (*.xlc)", "Spreadsheets with Charts (*.xlsx *.ods)"}},
        {"Paint.Picture", {"Paint Files (*.bmp)", "Pictures (*.png *.jpg *.gif)"}},
    };
    // QStringList equality is order-sensitive, so the classic entry must come first.
    for (const auto& [id, filters] : cases) EXPECT_EQ(DocumentPresenter::openFilters(id), filters) << id;
}

// fontconfig keeps a few blocks of its caches for the life of the process when Qt renders text.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
