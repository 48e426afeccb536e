// CShareViewerWnd: the viewer window inside the "Shared Document" page. It holds the local
// image of the presenter's screen, which the viewer thread draws into through ViewerImage,
// and paints it scaled down to fit (smoothly) or unscaled with scroll bars, as the scaling
// option says; only invalidated areas are repainted. Bell and clipboard text from the
// presenter arrive through ViewerEvents. The image is guarded by its own lock; the drawing
// operations may be called from the viewer thread, everything else on the user-interface
// thread.
#pragma once

#include <QAbstractScrollArea>
#include <QImage>
#include <QRegion>
#include <atomic>
#include <mutex>

#include "client/sharing/ViewerImage.h"

namespace ui {

class CShareViewerWnd : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit CShareViewerWnd(QWidget* parent = nullptr);

    // What the viewer thread draws through and reports to (QWidget::resize and the image's
    // resize must not meet in one class, hence the adapter).
    ViewerImage& image() { return adapter_; }
    ViewerEvents& events() { return adapter_; }

    // The drawing operations (viewer thread).
    bool resizeImage(int width, int height);
    void fillWhite();
    void fillRect(const rfb::Rect& rect, std::uint32_t rgb);
    void setPixels(const rfb::Rect& rect, const std::uint32_t* rgb);
    void copyRect(const rfb::Rect& dest, rfb::Point source);
    void invalidate(const rfb::Rect& rect);
    void updateDone();
    void bell();
    void cutText(std::u16string_view text);
    // The init message's desktop name (viewer thread); sharedSurfaceNamed follows on the
    // user-interface thread.
    void desktopNamed(std::u16string_view name);

    // User-interface thread.
    void setFitToWindow(bool fit);
    bool fitToWindow() const { return fit_; }
    QSize imageSize() const;
    // The scale as numerator/denominator: 1/1 unless fitting shrinks the picture.
    std::pair<int, int> scale() const;
    QImage snapshot() const;
    // A picture is shown from the presenter's first screen (the init message) until
    // clearPicture(); without one the window hides, so the page's hint shows.
    bool hasPicture() const { return picture_; }
    void clearPicture();

signals:
    // What the presenter shares, as its init message says: true for a desktop, false when
    // it is a document window or cannot be told.
    void sharedSurfaceNamed(bool desktop);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    class Adapter : public ViewerImage, public ViewerEvents {
    public:
        explicit Adapter(CShareViewerWnd& w) : w_(w) {}
        bool resize(int width, int height) override { return w_.resizeImage(width, height); }
        void fillWhite() override { w_.fillWhite(); }
        void fillRect(const rfb::Rect& r, std::uint32_t rgb) override { w_.fillRect(r, rgb); }
        void setPixels(const rfb::Rect& r, const std::uint32_t* rgb) override { w_.setPixels(r, rgb); }
        void copyRect(const rfb::Rect& d, rfb::Point s) override { w_.copyRect(d, s); }
        void invalidate(const rfb::Rect& r) override { w_.invalidate(r); }
        void updateDone() override { w_.updateDone(); }
        void bell() override { w_.bell(); }
        void cutText(std::u16string_view t) override { w_.cutText(t); }
        void desktopNamed(std::u16string_view n) override { w_.desktopNamed(n); }

    private:
        CShareViewerWnd& w_;
    };

    void layoutImage();
    QRect toView(const QRect& imageRect) const;
    QRect toImage(const QRect& viewRect) const;
    void flushDirty();

    mutable std::mutex mutex_;
    QImage image_;      // guarded by mutex_
    QRegion dirty_;     // image coordinates, guarded by mutex_
    bool sizeChanged_ = false;
    bool flushPosted_ = false;
    std::atomic<bool> fit_{true};
    int num_ = 1, den_ = 1;  // user-interface thread
    bool picture_ = false;   // user-interface thread
    Adapter adapter_{*this};
};

}  // namespace ui
