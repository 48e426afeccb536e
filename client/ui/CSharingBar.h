// CSharingBar: the small always-on-top bar shown to the presenter while the desktop is
// shared ("You are sharing your screen" and a Stop button), and the window handling that
// goes with it: the main window is minimised when the share starts (so viewers do not get a
// picture of the meeting window itself) and given back its state when the share ends.
// User-interface thread only.
#pragma once

#include <functional>

#include <QPointer>
#include <QWidget>

class QLabel;
class QPushButton;

namespace ui {

class CSharingBar : public QWidget {
    Q_OBJECT
public:
    CSharingBar();

    // The share started: shows the bar at the top centre of the screen and, when asked,
    // minimises mainWindow (remembering whether it was maximised).
    void shareStarted(QWidget* mainWindow, bool minimiseMainWindow);
    // The share ended: hides the bar and restores the main window if this bar minimised it.
    void shareEnded();
    // Called when the presenter presses Stop.
    void setStopAction(std::function<void()> stop) { stop_ = std::move(stop); }

    QPushButton* stopButton() const { return stopButton_; }
    QLabel* label() const { return label_; }

private:
    QLabel* label_;
    QPushButton* stopButton_;
    std::function<void()> stop_;
    QPointer<QWidget> minimised_;
    bool wasMaximised_ = false;
};

}  // namespace ui
