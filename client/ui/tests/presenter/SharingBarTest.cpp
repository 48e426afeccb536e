// The presenter's bar on Qt's offscreen platform: shown on top while sharing with its text
// and Stop button, the main window minimised and given back its state afterwards.
#include <gtest/gtest.h>

#include <cstdlib>

#include <QApplication>
#include <QLabel>
#include <QPushButton>

#include "client/ui/CSharingBar.h"

// fontconfig keeps its caches for the life of the process; Qt never hands them back.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

QApplication& app() {
    static int argc = 1;
    static char name[] = "ui_presenter_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* instance = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        return new QApplication(argc, argv);
    }();
    return *instance;
}

}  // namespace

TEST(SharingBar, ShowsWhileSharingAndGivesTheMainWindowBack) {
    app();
    struct Case {
        bool maximised, minimise;
    };
    for (const Case c : {Case{true, true}, Case{false, true}, Case{true, false}}) {
        SCOPED_TRACE(std::to_string(c.maximised) + std::to_string(c.minimise));
        QWidget main;
        if (c.maximised) main.showMaximized();
        else main.showNormal();
        ui::CSharingBar bar;
        int stops = 0;
        bar.setStopAction([&] { ++stops; });

        bar.shareStarted(&main, c.minimise);
        EXPECT_TRUE(bar.isVisible());
        EXPECT_TRUE(bar.windowFlags() & Qt::WindowStaysOnTopHint);
        EXPECT_EQ(bar.label()->text(), QStringLiteral("You are sharing your screen"));
        EXPECT_EQ(main.isMinimized(), c.minimise);
        bar.stopButton()->click();
        EXPECT_EQ(stops, 1);

        bar.shareEnded();
        EXPECT_FALSE(bar.isVisible());
        EXPECT_FALSE(main.isMinimized());
        EXPECT_EQ(main.isMaximized(), c.maximised);
    }
}
