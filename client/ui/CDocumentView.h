// CDocumentView: the presented document inside the "My Document" page. It shows the tiles
// the renderer child paints for the visible part at the view's size and zoom, repaints only
// the tiles the document reports as invalid (polled every 100 ms), passes keyboard, mouse and
// wheel to the document, and has scroll bars for what does not fit. A presentation runs as a
// slide show in the window: one slide fills the view, Page Down/Page Up, the arrows, Space
// and a click move between slides. User interface thread only.
#pragma once

#include <QAbstractScrollArea>
#include <QHash>
#include <QImage>
#include <QTimer>

#include "client/documents/DocumentSession.h"

namespace ui {

class CDocumentView : public QAbstractScrollArea {
    Q_OBJECT
public:
    static constexpr int kTileSize = 256;
    // 100 %: 1440 twips per inch at 96 pixels per inch.
    static constexpr double kTwipsPerPixel = 15.0;

    explicit CDocumentView(documents::DocumentSession& session, QWidget* parent = nullptr);

    // Slide show: the slide shown (0-based) and how many there are.
    int slide() const;
    int slideCount() const;
    bool showSlide(int slide);
    // Twips per pixel of the current layout.
    double scale() const { return scale_; }
    // Tiles painted by the renderer since the view was made (for tests and figures).
    int tilesPainted() const { return tilesPainted_; }
    // Polls the renderer for invalid areas now (the timer does it every 100 ms).
    void pollNow();

    // The awt key code LibreOffice expects for a Qt key, 0 when it has none.
    static int officeKeyCode(int qtKey, Qt::KeyboardModifiers modifiers);

signals:
    // The renderer was lost; the document is closed.
    void rendererLost();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool focusNextPrevChild(bool) override { return false; }  // Tab goes to the document

private:
    void relayout();
    QPoint origin() const;  // where the document's (0, 0) is drawn in the viewport
    QPoint toTwips(const QPoint& viewportPos) const;
    void mouse(int type, QMouseEvent* event, int count);
    void checkLost();
    void invalidate(const std::vector<docproto::Rect>& rects);

    documents::DocumentSession& session_;
    QHash<quint64, QImage> tiles_;
    double scale_ = kTwipsPerPixel;
    QSize docPixels_;
    int docWidth_ = 0, docHeight_ = 0, part_ = 0;
    int tilesPainted_ = 0;
    QTimer poll_;
};

}  // namespace ui
