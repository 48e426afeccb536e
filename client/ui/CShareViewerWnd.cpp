// DESIGN: the viewer thread draws into the QImage under the lock and collects the areas it
// touched; one queued call per completed update (or per invalidation burst) takes them on
// the user-interface thread and asks Qt to repaint exactly those areas, mapped through the
// current scale. Painting copies (or smoothly scales) only the exposed part of the image.
#include "client/ui/CShareViewerWnd.h"

#include "client/sharing/ShareName.h"

#include <QApplication>
#include <QClipboard>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <cstring>

#include "client/session/Trace.h"

namespace ui {

CShareViewerWnd::CShareViewerWnd(QWidget* parent) : QAbstractScrollArea(parent) {
    setObjectName(QStringLiteral("shareViewer"));
    setFrameShape(QFrame::NoFrame);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    viewport()->setAutoFillBackground(false);
    // Hidden until flushDirty sees a non-empty image, so the parent panel's hint shows meanwhile.
    hide();  // until the first picture
}

void CShareViewerWnd::clearPicture() {
    {
        std::lock_guard lock(mutex_);
        image_ = QImage();
        dirty_ = QRegion();
        sizeChanged_ = false;
    }
    if (picture_) session::trace("CShareViewerWnd::picture cleared");
    picture_ = false;
    hide();
    // The parent repaints so its hint shows again where this window was.
    if (parentWidget()) parentWidget()->update();
}

bool CShareViewerWnd::resizeImage(int width, int height) {
    {
        std::lock_guard lock(mutex_);
        QImage fresh(width, height, QImage::Format_RGB32);
        // A null image (zero size or failed allocation) keeps the old image and reports false to
        // the viewer thread.
        if (fresh.isNull()) return false;
        fresh.fill(Qt::white);
        image_ = std::move(fresh);
        dirty_ = QRegion(0, 0, width, height);
        sizeChanged_ = true;
    }
    // The new size is flushed right away: the whole image is dirty, and sizeChanged_ makes the
    // flush relayout and possibly show the window.
    updateDone();
    return true;
}

void CShareViewerWnd::fillWhite() {
    {
        std::lock_guard lock(mutex_);
        image_.fill(Qt::white);
        dirty_ = QRegion(image_.rect());
    }
    updateDone();
}

void CShareViewerWnd::fillRect(const rfb::Rect& r, std::uint32_t rgb) {
    std::lock_guard lock(mutex_);
    // Format_RGB32 wants the top byte 0xFF; the incoming pixel carries only red, green and blue.
    const QRgb c = 0xFF000000u | rgb;
    // The rectangle must lie inside the image; right and bottom are exclusive, and drawing marks
    // nothing dirty (invalidate does).
    for (int y = r.top; y < r.bottom; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image_.scanLine(y));
        std::fill(row + r.left, row + r.right, c);
    }
}

void CShareViewerWnd::setPixels(const rfb::Rect& r, const std::uint32_t* rgb) {
    std::lock_guard lock(mutex_);
    const int w = r.width();
    for (int y = r.top; y < r.bottom; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image_.scanLine(y)) + r.left;
        // Source rows are packed w pixels apiece: for a rect with top 10, row 12 starts at rgb +
        // 2*w.
        const std::uint32_t* src = rgb + std::size_t(y - r.top) * w;
        for (int x = 0; x < w; ++x) row[x] = 0xFF000000u | src[x];
    }
}

void CShareViewerWnd::copyRect(const rfb::Rect& d, rfb::Point s) {
    std::lock_guard lock(mutex_);
    const int w = d.width(), bytes = w * 4;
    auto move = [&](int y) {
        std::memmove(image_.scanLine(y) + d.left * 4, image_.constScanLine(s.y + (y - d.top)) + s.x * 4,
                     static_cast<std::size_t>(bytes));
    };
    // With the source above the destination, rows go bottom-up, so no source row is overwritten
    // before it is read; memmove covers overlap inside a row.
    if (s.y < d.top)
        for (int y = d.bottom - 1; y >= d.top; --y) move(y);
    else
        for (int y = d.top; y < d.bottom; ++y) move(y);
}

void CShareViewerWnd::invalidate(const rfb::Rect& r) {
    std::lock_guard lock(mutex_);
    // Areas pile up as a region until the next flush.
    dirty_ += QRect(r.left, r.top, r.width(), r.height());
}

void CShareViewerWnd::updateDone() {
    {
        std::lock_guard lock(mutex_);
        // While a flush is queued, further calls post nothing; that flush picks up everything
        // dirtied in between.
        if (flushPosted_) return;
        flushPosted_ = true;
    }
    QMetaObject::invokeMethod(this, [this] { flushDirty(); }, Qt::QueuedConnection);
}

void CShareViewerWnd::flushDirty() {
    QRegion dirty;
    bool resized;
    {
        std::lock_guard lock(mutex_);
        // Taking the region and clearing flushPosted_ in one locked step means anything dirtied
        // afterwards posts a new flush.
        dirty.swap(dirty_);
        resized = sizeChanged_;
        sizeChanged_ = false;
        flushPosted_ = false;
    }
    // A size change repaints the whole viewport, so the single dirty areas are not needed.
    if (resized) {
        if (!picture_ && !imageSize().isEmpty()) {
            picture_ = true;
            show();
            session::trace("CShareViewerWnd::picture shown");
        }
        layoutImage();
        viewport()->update();
        return;
    }
    for (const QRect& r : dirty) viewport()->update(toView(r));
}

void CShareViewerWnd::bell() {
    // Posted so the beep happens on the user-interface thread, though bell runs on the viewer
    // thread.
    QMetaObject::invokeMethod(qApp, [] { QApplication::beep(); }, Qt::QueuedConnection);
}

void CShareViewerWnd::cutText(std::u16string_view text) {
    QString withCr;
    withCr.reserve(static_cast<qsizetype>(text.size()));
    for (char16_t c : text) {
        // Each line feed gets a carriage return before it ("a\nb" becomes "a\r\nb"); the text
        // crosses threads inside the lambda.
        if (c == u'\n') withCr.append(QChar(u'\r'));
        withCr.append(QChar(c));
    }
    QMetaObject::invokeMethod(qApp, [withCr] { QApplication::clipboard()->setText(withCr); }, Qt::QueuedConnection);
}

void CShareViewerWnd::desktopNamed(std::u16string_view name) {
    // Decided on the viewer thread; only the boolean crosses to the user-interface thread, where
    // the signal is emitted.
    const bool desktop = sharing::surfaceFromName(name) == sharing::SharedSurface::Desktop;
    QMetaObject::invokeMethod(this, [this, desktop] { emit sharedSurfaceNamed(desktop); }, Qt::QueuedConnection);
}

void CShareViewerWnd::setFitToWindow(bool fit) {
    // exchange returns the old mode, so setting the same mode again skips the relayout.
    if (fit_.exchange(fit) == fit) return;
    layoutImage();
    viewport()->update();
}

QSize CShareViewerWnd::imageSize() const {
    std::lock_guard lock(mutex_);
    return image_.size();
}

std::pair<int, int> CShareViewerWnd::scale() const { return {num_, den_}; }

QImage CShareViewerWnd::snapshot() const {
    std::lock_guard lock(mutex_);
    return image_.copy();
}

void CShareViewerWnd::layoutImage() {
    const QSize image = imageSize();
    const QSize view = viewport()->size();
    num_ = den_ = 1;
    // Fitting only ever shrinks, keeping the proportions of the presenter's screen.
    if (fit_ && !image.isEmpty() && (view.width() < image.width() || view.height() < image.height())) {
        // Compares the aspect ratios by cross-multiplying in 64 bits. Image 1920x1080 in view
        // 960x720: 1036800 < 1382400, so the width rules and the scale is 960/1920.
        if (std::int64_t(view.width()) * image.height() < std::int64_t(view.height()) * image.width()) {
            num_ = std::max(1, view.width());
            den_ = image.width();
        } else {
            num_ = std::max(1, view.height());
            den_ = image.height();
        }
    }
    // A fitted picture never overflows the view, so scroll ranges are zero.
    const bool scroll = !fit_;
    setHorizontalScrollBarPolicy(scroll ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(scroll ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    // The range is the overflow: a 1920-wide image in a 1200-wide view scrolls 0 to 720.
    horizontalScrollBar()->setRange(0, scroll ? std::max(0, image.width() - view.width()) : 0);
    verticalScrollBar()->setRange(0, scroll ? std::max(0, image.height() - view.height()) : 0);
    horizontalScrollBar()->setPageStep(view.width() / 4);
    verticalScrollBar()->setPageStep(view.height() / 4);
    horizontalScrollBar()->setSingleStep(2);
    verticalScrollBar()->setSingleStep(2);
}

QRect CShareViewerWnd::toView(const QRect& r) const {
    if (num_ == den_) return r.translated(-horizontalScrollBar()->value(), -verticalScrollBar()->value());
    // Outward to whole view pixels, so no edge of a changed area is left stale.
    const int l = r.left() * num_ / den_, t = r.top() * num_ / den_;
    // Rounds up: at 1/2, image x 3..4 gives view 1..3, widened to 0..4 by the margin.
    const int rr = ((r.right() + 1) * num_ + den_ - 1) / den_, b = ((r.bottom() + 1) * num_ + den_ - 1) / den_;
    return QRect(QPoint(l, t), QPoint(rr, b)).adjusted(-1, -1, 1, 1);
}

QRect CShareViewerWnd::toImage(const QRect& v) const {
    if (num_ == den_) return v.translated(horizontalScrollBar()->value(), verticalScrollBar()->value());
    // Also rounded outward, so each exposed area reads every image pixel that lands in it.
    const int l = v.left() * den_ / num_, t = v.top() * den_ / num_;
    const int r = ((v.right() + 1) * den_ + num_ - 1) / num_, b = ((v.bottom() + 1) * den_ + num_ - 1) / num_;
    return QRect(QPoint(l, t), QPoint(r, b));
}

void CShareViewerWnd::paintEvent(QPaintEvent* event) {
    QPainter p(viewport());
    // The viewport paints opaquely, so exposed parts outside the image keep the window colour.
    p.fillRect(event->rect(), palette().window());
    // Held while drawing so the viewer thread cannot change the image mid-paint.
    std::lock_guard lock(mutex_);
    if (image_.isNull()) return;
    if (num_ == den_) {
        const QRect src = toImage(event->rect()).intersected(image_.rect());
        p.drawImage(src.translated(-horizontalScrollBar()->value(), -verticalScrollBar()->value()).topLeft(), image_, src);
        return;
    }
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRect src = toImage(event->rect()).intersected(image_.rect());
    // Scaled in floating point so adjacent exposed areas meet without gaps; no scroll offset
    // applies while fitting.
    const QRectF target(src.left() * double(num_) / den_, src.top() * double(num_) / den_,
                        src.width() * double(num_) / den_, src.height() * double(num_) / den_);
    p.drawImage(target, image_, src);
}

void CShareViewerWnd::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    // A new viewport size changes both the fit scale and the scroll ranges.
    layoutImage();
}

// Repaints everything, as painting reads the offsets from the scroll bars.
void CShareViewerWnd::scrollContentsBy(int, int) { viewport()->update(); }

}  // namespace ui
