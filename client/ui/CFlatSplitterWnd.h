// The main frame's three-column splitter: bars of 5 pixels, each pane in a thin sunken
// border. User interface thread only.
#pragma once

#include <QSplitter>

namespace ui {

class CFlatSplitterWnd : public QSplitter {
    Q_OBJECT
public:
    static constexpr int kBarWidth = 5;
    explicit CFlatSplitterWnd(QWidget* parent = nullptr);
    // Adds `pane` in a 1-pixel border frame; returns the frame (the splitter's column).
    QWidget* addPane(QWidget* pane);

signals:
    // After the splitter has taken its new size (the frame applies its column rule then).
    void resized();

protected:
    void resizeEvent(QResizeEvent* event) override;
};

}  // namespace ui
