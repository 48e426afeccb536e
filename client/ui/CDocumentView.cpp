/*
 * Shows a document session in a scroll area by asking the session to paint square tiles on demand
 * and caching them by part and tile position. A 100 ms timer polls the session for changed
 * rectangles, which drop the tiles they touch, and for size or part changes, which redo the
 * layout. In a slide show, or for docType 3, the page is scaled to fit. In a slide show, keys,
 * clicks and the wheel step slides; otherwise keys and mouse go to the session as the renderer's
 * key codes, modifier bits and twips. After each call into the session checkLost looks for a lost
 * renderer, and then stops polling, empties the cache and emits rendererLost.
 */
#include "client/ui/CDocumentView.h"

#include <cmath>

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>

#include "client/session/Trace.h"

namespace ui {

namespace {

// LibreOffice's awt key codes and modifier bits.
constexpr int kAwtNum0 = 256, kAwtA = 512, kAwtF1 = 768;
// OR'd onto the key code by officeKeyCode, and sent separately with mouse events.
constexpr int kAwtShift = 0x1000, kAwtMod1 = 0x2000, kAwtMod2 = 0x4000;
// Event kinds of the renderer's key and mouse requests.
constexpr int kKeyInput = 0, kKeyUp = 1;
constexpr int kMouseDown = 0, kMouseUp = 1, kMouseMove = 2;

int awtModifiers(Qt::KeyboardModifiers m) {
    int out = 0;
    if (m & Qt::ShiftModifier) out |= kAwtShift;
    if (m & Qt::ControlModifier) out |= kAwtMod1;
    if (m & Qt::AltModifier) out |= kAwtMod2;
    return out;
}

// Left, middle and right become bits 1, 2 and 4; other buttons are dropped.
int awtButtons(Qt::MouseButtons b) {
    int out = 0;
    if (b & Qt::LeftButton) out |= 1;
    if (b & Qt::MiddleButton) out |= 2;
    if (b & Qt::RightButton) out |= 4;
    return out;
}

// Part in the top 16 bits, tile x and y in 24 bits each: part 2, tx 3, ty 5 gives 2<<48 | 3<<24 |
// 5. Indexes keep only their low 24 bits.
quint64 tileKey(int part, int tx, int ty) {
    return quint64(quint16(part)) << 48 | quint64(quint32(tx) & 0xFFFFFF) << 24 | (quint32(ty) & 0xFFFFFF);
}

}  // namespace

// relayout runs once so the scroll ranges match the session's current size.
CDocumentView::CDocumentView(documents::DocumentSession& session, QWidget* parent)
    : QAbstractScrollArea(parent), session_(session) {
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setMouseTracking(false);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    setFrameShape(QFrame::NoFrame);
    connect(&poll_, &QTimer::timeout, this, &CDocumentView::pollNow);
    poll_.start(100);
    relayout();
}

int CDocumentView::slide() const { return session_.info().part; }
int CDocumentView::slideCount() const { return session_.info().parts; }

// Returns false without touching the session when it is closed, the slide is out of range or
// already shown; after a change the layout is redone, as the new part may differ in size.
bool CDocumentView::showSlide(int slide) {
    if (!session_.isOpen() || slide < 0 || slide >= slideCount() || slide == this->slide()) return false;
    const bool ok = session_.setPart(slide);
    if (ok) session::trace("CDocumentView::slide " + std::to_string(slide));
    checkLost();
    relayout();
    viewport()->update();
    return ok;
}

// Letters, digits and F-keys map onto consecutive codes from their base (Key_C gives kAwtA + 2);
// other keys come from the table, and anything unlisted returns 0 with no modifiers, which callers
// treat as no code.
int CDocumentView::officeKeyCode(int key, Qt::KeyboardModifiers modifiers) {
    int code = 0;
    if (key >= Qt::Key_A && key <= Qt::Key_Z) code = kAwtA + (key - Qt::Key_A);
    else if (key >= Qt::Key_0 && key <= Qt::Key_9) code = kAwtNum0 + (key - Qt::Key_0);
    else if (key >= Qt::Key_F1 && key <= Qt::Key_F24) code = kAwtF1 + (key - Qt::Key_F1);
    else {
        switch (key) {
        case Qt::Key_Down: code = 1024; break;
        case Qt::Key_Up: code = 1025; break;
        case Qt::Key_Left: code = 1026; break;
        case Qt::Key_Right: code = 1027; break;
        case Qt::Key_Home: code = 1028; break;
        case Qt::Key_End: code = 1029; break;
        case Qt::Key_PageUp: code = 1030; break;
        case Qt::Key_PageDown: code = 1031; break;
        case Qt::Key_Return: case Qt::Key_Enter: code = 1280; break;
        case Qt::Key_Escape: code = 1281; break;
        case Qt::Key_Tab: code = 1282; break;
        case Qt::Key_Backspace: code = 1283; break;
        case Qt::Key_Space: code = 1284; break;
        case Qt::Key_Insert: code = 1285; break;
        case Qt::Key_Delete: code = 1286; break;
        default: return 0;
        }
    }
    return code | awtModifiers(modifiers);
}

void CDocumentView::relayout() {
    const auto& info = session_.info();
    // Compared before the new values are stored.
    const bool changed = info.widthTwips != docWidth_ || info.heightTwips != docHeight_ || info.part != part_;
    docWidth_ = info.widthTwips;
    docHeight_ = info.heightTwips;
    part_ = info.part;
    // Normally a fixed twips per pixel with scrolling; in fit mode the larger ratio keeps the
    // whole page inside: 12000×9000 twips in 800×500 pixels gives max(15, 18) = 18, so 667×500
    // pixels.
    double scale = kTwipsPerPixel;
    const QSize view = viewport()->size();
    const bool fit = session_.slideShow() || info.docType == 3;
    if (fit && view.width() > 0 && view.height() > 0 && docWidth_ > 0 && docHeight_ > 0)
        scale = std::max(double(docWidth_) / view.width(), double(docHeight_) / view.height());
    // Cached tiles are in pixels of the old scale or part, so any change drops them all.
    if (changed || scale != scale_) tiles_.clear();
    scale_ = scale;
    docPixels_ = QSize(int(std::ceil(docWidth_ / scale_)), int(std::ceil(docHeight_ / scale_)));
    if (fit) {
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    } else {
        setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    }
    // The range is how much of the page doesn't fit; zero when it fits, so the bar hides under
    // ScrollBarAsNeeded.
    horizontalScrollBar()->setRange(0, std::max(0, docPixels_.width() - view.width()));
    horizontalScrollBar()->setPageStep(view.width());
    horizontalScrollBar()->setSingleStep(20);
    verticalScrollBar()->setRange(0, std::max(0, docPixels_.height() - view.height()));
    verticalScrollBar()->setPageStep(view.height());
    verticalScrollBar()->setSingleStep(20);
}

// Per axis, a page smaller than the viewport is centred, a larger one shifted by the scroll value.
QPoint CDocumentView::origin() const {
    const QSize view = viewport()->size();
    const int x = docPixels_.width() < view.width() ? (view.width() - docPixels_.width()) / 2
                                                    : -horizontalScrollBar()->value();
    const int y = docPixels_.height() < view.height() ? (view.height() - docPixels_.height()) / 2
                                                      : -verticalScrollBar()->value();
    return {x, y};
}

// Truncates toward zero; points left of or above the page give negative twips.
QPoint CDocumentView::toTwips(const QPoint& p) const {
    const QPoint o = origin();
    return {int((p.x() - o.x()) * scale_), int((p.y() - o.y()) * scale_)};
}

// Only tiles meeting both the damaged area and the page are drawn; missing ones are painted by the
// session there and then and cached. twipsPerTile is rounded once so neighbouring tiles ask for
// adjoining twips ranges.
void CDocumentView::paintEvent(QPaintEvent* event) {
    QPainter painter(viewport());
    painter.fillRect(event->rect(), palette().color(QPalette::Dark));
    if (!session_.isOpen()) return;
    const QPoint o = origin();
    const QRect doc(o, docPixels_);
    const QRect visible = event->rect().intersected(doc);
    if (visible.isEmpty()) return;
    const int tx0 = (visible.left() - o.x()) / kTileSize, tx1 = (visible.right() - o.x()) / kTileSize;
    const int ty0 = (visible.top() - o.y()) / kTileSize, ty1 = (visible.bottom() - o.y()) / kTileSize;
    const int twipsPerTile = int(std::lround(kTileSize * scale_));
    std::vector<std::uint8_t> px;
    for (int ty = ty0; ty <= ty1; ++ty)
        for (int tx = tx0; tx <= tx1; ++tx) {
            const quint64 key = tileKey(part_, tx, ty);
            auto it = tiles_.find(key);
            if (it == tiles_.end()) {
                if (!session_.paint(kTileSize, kTileSize, {tx * twipsPerTile, ty * twipsPerTile, twipsPerTile, twipsPerTile},
                                    px)) {
                    // A failed paint ends the whole pass, leaving the background where tiles are
                    // missing.
                    checkLost();
                    return;
                }
                ++tilesPainted_;
                // The QImage only wraps px, which the next paint overwrites, so a copy is cached.
                QImage tile(px.data(), kTileSize, kTileSize, kTileSize * 4, QImage::Format_RGB32);
                it = tiles_.insert(key, tile.copy());
            }
            // Clipped to the page so edge tiles draw nothing past its size.
            painter.setClipRect(doc);
            painter.drawImage(QPoint(o.x() + tx * kTileSize, o.y() + ty * kTileSize), *it);
        }
}

// Each rect, in twips, is tested against each cached tile's twips square; an everything rect
// clears the cache and ends the loop. The part bits of a key are not looked at, so tiles of every
// part at that position are dropped.
void CDocumentView::invalidate(const std::vector<docproto::Rect>& rects) {
    bool any = false;
    const double twipsPerTile = kTileSize * scale_;
    for (const docproto::Rect& r : rects) {
        if (r.everything()) {
            tiles_.clear();
            any = true;
            break;
        }
        for (auto it = tiles_.begin(); it != tiles_.end();) {
            // Reads back the 24-bit fields packed by tileKey.
            const int tx = int((it.key() >> 24) & 0xFFFFFF), ty = int(it.key() & 0xFFFFFF);
            const double left = tx * twipsPerTile, top = ty * twipsPerTile;
            const bool hit = r.x < left + twipsPerTile && r.x + r.w > left && r.y < top + twipsPerTile && r.y + r.h > top;
            if (hit) {
                it = tiles_.erase(it);
                any = true;
            } else {
                ++it;
            }
        }
    }
    if (any) viewport()->update();
}

// checkLost runs right after poll so a loss during it is reported; the second check returns before
// the layout is read again.
void CDocumentView::pollNow() {
    if (!session_.isOpen()) return;
    const auto rects = session_.poll();
    checkLost();
    if (!session_.isOpen()) return;
    const auto& info = session_.info();
    // Only a size or part change redoes the layout; the rects are then applied to the cache that
    // remains.
    if (info.widthTwips != docWidth_ || info.heightTwips != docHeight_ || info.part != part_) {
        relayout();
        viewport()->update();
    }
    invalidate(rects);
}

void CDocumentView::checkLost() {
    if (session_.takeRendererLost()) {
        // Stopping the timer keeps further polls from reaching the session.
        poll_.stop();
        tiles_.clear();
        viewport()->update();
        emit rendererLost();
    }
}

void CDocumentView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    relayout();
}

// Tile positions come from origin() at paint time, so a scroll only repaints instead of moving
// pixels.
void CDocumentView::scrollContentsBy(int, int) { viewport()->update(); }

void CDocumentView::keyPressEvent(QKeyEvent* event) {
    if (!session_.isOpen()) return;
    if (session_.slideShow()) {
        switch (event->key()) {
        case Qt::Key_PageDown: case Qt::Key_Right: case Qt::Key_Down: case Qt::Key_Space: case Qt::Key_Return:
            showSlide(slide() + 1);
            return;
        case Qt::Key_PageUp: case Qt::Key_Left: case Qt::Key_Up: case Qt::Key_Backspace:
            showSlide(slide() - 1);
            return;
        case Qt::Key_Home: showSlide(0); return;
        case Qt::Key_End: showSlide(slideCount() - 1); return;
        default: return;
        }
    }
    const QString text = event->text();
    // Only a single printable character is sent as a character; Ctrl+A has no printable text, so
    // it sends ch 0 and kAwtA | kAwtMod1.
    const int ch = text.size() == 1 && text[0].isPrint() ? text[0].unicode() : 0;
    const int code = officeKeyCode(event->key(), event->modifiers());
    if (ch == 0 && code == 0) return;
    session_.key(kKeyInput, ch, code);
    checkLost();
}

void CDocumentView::keyReleaseEvent(QKeyEvent* event) {
    // Auto-repeat releases are dropped, so a held key sends many inputs but one key-up.
    if (!session_.isOpen() || session_.slideShow() || event->isAutoRepeat()) return;
    const QString text = event->text();
    const int ch = text.size() == 1 && text[0].isPrint() ? text[0].unicode() : 0;
    const int code = officeKeyCode(event->key(), event->modifiers());
    if (ch == 0 && code == 0) return;
    session_.key(kKeyUp, ch, code);
    checkLost();
}

void CDocumentView::mouse(int type, QMouseEvent* event, int count) {
    if (!session_.isOpen()) return;
    const QPoint t = toTwips(event->position().toPoint());
    // On release the button that went up is sent; on press and move the held buttons plus the one
    // that changed. Releasing left while right is held sends 1.
    const int buttons = awtButtons(type == kMouseUp ? event->button() : event->buttons() | event->button());
    session_.mouse(type, t.x(), t.y(), count, buttons, awtModifiers(event->modifiers()));
    checkLost();
}

void CDocumentView::mousePressEvent(QMouseEvent* event) {
    // Focus follows the click so keys go to this view.
    setFocus(Qt::MouseFocusReason);
    if (session_.slideShow()) {
        // Left click steps forward and right click back; the session never sees the click.
        if (event->button() == Qt::LeftButton) showSlide(slide() + 1);
        else if (event->button() == Qt::RightButton) showSlide(slide() - 1);
        return;
    }
    mouse(kMouseDown, event, 1);
}

void CDocumentView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (session_.slideShow()) return;
    // Sent as a second press with count 2.
    mouse(kMouseDown, event, 2);
}

void CDocumentView::mouseReleaseEvent(QMouseEvent* event) {
    if (session_.slideShow()) return;
    mouse(kMouseUp, event, 1);
}

void CDocumentView::mouseMoveEvent(QMouseEvent* event) {
    // Moves are sent only while a button is held, as viewport mouse tracking is off.
    if (session_.slideShow() || event->buttons() == Qt::NoButton) return;
    mouse(kMouseMove, event, 1);
}

void CDocumentView::wheelEvent(QWheelEvent* event) {
    if (session_.slideShow()) {
        // Wheel down (negative y) goes one slide forward per event, whatever its size.
        const int dy = event->angleDelta().y();
        if (dy < 0) showSlide(slide() + 1);
        else if (dy > 0) showSlide(slide() - 1);
        return;
    }
    QAbstractScrollArea::wheelEvent(event);
}

}  // namespace ui
