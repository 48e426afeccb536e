// The viewer window of the "Shared Document" page on Qt's offscreen platform, drawn into from
// a thread as the viewer thread does: fitting shrinks proportionally (never enlarges),
// unscaled shows scroll bars, a closed stream paints white, clipboard text gets CR before LF.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QScrollBar>
#include <thread>

#include "client/ui/CShareViewerWnd.h"

namespace {

QApplication& app() {
    static int argc = 1;
    static char name[] = "ui_viewer_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* instance = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        return new QApplication(argc, argv);
    }();
    return *instance;
}

void settle() {
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

// A 1920x1080 picture in four coloured quadrants, drawn from another thread.
void drawQuadrants(ui::CShareViewerWnd& w) {
    std::thread([&] {
        ASSERT_TRUE(w.resizeImage(1920, 1080));
        w.fillRect({0, 0, 960, 540}, 0xFF0000);
        w.fillRect({960, 0, 1920, 540}, 0x00FF00);
        w.fillRect({0, 540, 960, 1080}, 0x0000FF);
        w.fillRect({960, 540, 1920, 1080}, 0xFFFF00);
        w.invalidate({0, 0, 1920, 1080});
        w.updateDone();
    }).join();
    settle();
}

QRgb at(ui::CShareViewerWnd& w, int x, int y) {
    return w.viewport()->grab().toImage().pixel(x, y) & 0xFFFFFF;
}

}  // namespace

TEST(ShareViewerWnd, FittingShrinksThePictureProportionallyAndNeverEnlargesIt) {
    app();
    ui::CShareViewerWnd w;
    w.setFitToWindow(true);
    w.resize(480, 300);
    w.show();
    drawQuadrants(w);
    // 480x300 holds 1920x1080 at a quarter (the width decides).
    EXPECT_EQ(w.scale(), std::make_pair(480, 1920));
    EXPECT_EQ(w.horizontalScrollBar()->maximum(), 0);
    EXPECT_EQ(at(w, 100, 60), 0xFF0000u);
    EXPECT_EQ(at(w, 380, 60), 0x00FF00u);
    EXPECT_EQ(at(w, 100, 200), 0x0000FFu);
    EXPECT_EQ(at(w, 380, 200), 0xFFFF00u);

    // A window larger than the picture shows it unscaled.
    w.resize(2000, 1200);
    settle();
    EXPECT_EQ(w.scale().first, w.scale().second);
    EXPECT_EQ(at(w, 1900, 1000), 0xFFFF00u);
}

TEST(ShareViewerWnd, UnscaledItScrollsOverThePicture) {
    app();
    ui::CShareViewerWnd w;
    w.setFitToWindow(false);
    w.resize(400, 300);
    w.show();
    drawQuadrants(w);
    EXPECT_EQ(w.scale().first, w.scale().second);
    const int vw = w.viewport()->width(), vh = w.viewport()->height();
    EXPECT_EQ(w.horizontalScrollBar()->maximum(), 1920 - vw);
    EXPECT_EQ(w.verticalScrollBar()->maximum(), 1080 - vh);
    EXPECT_EQ(at(w, 10, 10), 0xFF0000u);
    w.horizontalScrollBar()->setValue(1000);
    w.verticalScrollBar()->setValue(600);
    settle();
    EXPECT_EQ(at(w, 10, 10), 0xFFFF00u);

    // The option switched to fit: no scroll bars, the whole picture.
    w.setFitToWindow(true);
    settle();
    EXPECT_EQ(w.horizontalScrollBar()->maximum(), 0);
    EXPECT_LT(w.scale().first, w.scale().second);
}

TEST(ShareViewerWnd, AClosedStreamPaintsWhiteAndTheNextInitResizes) {
    app();
    ui::CShareViewerWnd w;
    w.resize(300, 200);
    w.show();
    drawQuadrants(w);
    std::thread([&] { w.fillWhite(); }).join();
    settle();
    EXPECT_EQ(at(w, 20, 20), 0xFFFFFFu);
    EXPECT_EQ(at(w, 250, 150), 0xFFFFFFu);
    std::thread([&] { w.image().resize(800, 600); }).join();
    settle();
    EXPECT_EQ(w.imageSize(), QSize(800, 600));
}

TEST(ShareViewerWnd, ClipboardTextFromThePresenterGetsCarriageReturns) {
    app();
    ui::CShareViewerWnd w;
    std::thread([&] { w.cutText(u"one\ntwo\n"); }).join();
    settle();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("one\r\ntwo\r\n"));
}
