/*
 * A frameless, always-on-top red strip that says the screen is shared and offers a Stop button,
 * which calls the stop_ callback if one is set. shareStarted centres it at the top of the primary
 * screen's available area and can minimise the main window, remembering whether it was maximised.
 * shareEnded hides it and restores that window to the same state.
 */
#include "client/ui/CSharingBar.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

namespace ui {

CSharingBar::CSharingBar()
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      label_(new QLabel(tr("You are sharing your screen"), this)),
      stopButton_(new QPushButton(tr("Stop"), this)) {
    setObjectName("sharingBar");
    setWindowTitle(tr("You are sharing your screen"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 6, 6, 6);
    layout->addWidget(label_);
    layout->addWidget(stopButton_);
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, QColor(0xC0, 0x30, 0x30));
    p.setColor(QPalette::WindowText, Qt::white);
    setPalette(p);
    connect(stopButton_, &QPushButton::clicked, this, [this] {
        if (stop_) stop_();
    });
}

void CSharingBar::shareStarted(QWidget* mainWindow, bool minimiseMainWindow) {
    adjustSize();
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // On a 1920-wide area, a 300-wide bar goes to x 810.
        move(area.left() + (area.width() - width()) / 2, area.top());
    }
    show();
    raise();
    // A main window that is already minimised is not remembered, so shareEnded leaves it
    // minimised.
    if (minimiseMainWindow && mainWindow && !mainWindow->isMinimized()) {
        wasMaximised_ = mainWindow->isMaximized();
        minimised_ = mainWindow;
        mainWindow->showMinimized();
    }
}

void CSharingBar::shareEnded() {
    hide();
    if (QWidget* w = minimised_.data()) {
        if (wasMaximised_) w->showMaximized();
        else w->showNormal();
        w->activateWindow();
    }
    minimised_ = nullptr;
}

}  // namespace ui
