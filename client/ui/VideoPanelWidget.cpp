/*
 * Draws media::VideoPanel's tiles in a Qt widget. paintEvent takes the panel's tile list and hands
 * each tile to VideoPanel::paintTile with a QtVideoPainter, which turns the panel's rectangles,
 * colours, texts and pictures into QPainter calls. The widget is the panel's host for its whole
 * lifetime. The video thread reads the width through an atomic and asks for repaints through
 * tilesChanged, which posts at most one update at a time to the widget's thread. A resize stores
 * the new width before telling the panel, so the panel's new layout sees it.
 */
#include "client/ui/VideoPanelWidget.h"

#include <cstdio>

#include <QImage>
#include <QPainter>
#include <QResizeEvent>
#include <QSplitter>

#include "client/media/video/VideoPanel.h"
#include "client/session/Clock.h"
#include "client/session/Trace.h"

namespace ui {

namespace {

QColor colour(media::Rgb c) { return QColor(c.r, c.g, c.b); }
QRect rect(const media::Rect& r) { return QRect(r.x, r.y, r.width, r.height); }

// Adapts media::VideoPainter to one QPainter for the length of a paint event. It holds only that
// reference and no state of its own.
class QtVideoPainter : public media::VideoPainter {
public:
    explicit QtVideoPainter(QPainter& p) : p_(p) {}
    void fillRoundedRect(const media::Rect& r, int cornerEllipse, media::Rgb c) override {
        p_.setPen(colour(c));
        p_.setBrush(colour(c));
        // Pen and brush are the same colour. The rectangle is shrunk by one pixel on the right and
        // bottom so the outline stays inside r, and cornerEllipse, a diameter, is halved for Qt's
        // radii.
        p_.drawRoundedRect(rect(r).adjusted(0, 0, -1, -1), cornerEllipse / 2.0, cornerEllipse / 2.0);
    }
    void drawText(const media::Rect& r, std::u16string_view text, media::Rgb c) override {
        p_.setPen(colour(c));
        p_.drawText(rect(r), Qt::AlignCenter, QString::fromStdU16String(std::u16string(text)));
    }
    void drawPicture(const media::Rect& r, const media::Picture& pic) override {
        // A buffer shorter than width x height x 3 bytes is not drawn, so the image never reads
        // past it; for 64 by 48 that is 9216 bytes.
        if (pic.bgr.size() < std::size_t(pic.width) * pic.height * 3) return;
        // The decoder leaves the rows bottom-up, as a device-independent bitmap has them.
        const QImage image(pic.bgr.data(), pic.width, pic.height, pic.width * 3, QImage::Format_BGR888);
        p_.drawImage(rect(r), image.mirrored(false, true));
    }

private:
    QPainter& p_;
};

}  // namespace

// Registers as the panel's host at construction; from then on the panel calls containerWidth and
// tilesChanged.
VideoPanelWidget::VideoPanelWidget(media::VideoPanel& panel, QWidget* parent) : QWidget(parent), panel_(panel) {
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);
    panel_.setHost(this);
}

// Unregistered before the widget goes, so the panel holds no pointer to it afterwards.
VideoPanelWidget::~VideoPanelWidget() { panel_.setHost(nullptr); }

void VideoPanelWidget::tilesChanged() {
    // One pending update is enough however many pictures arrive meanwhile.
    if (updatePosted_.exchange(true)) return;
    // Runs on the widget's thread through the event queue. The flag is cleared before update(), so
    // a picture that arrives after the clear posts a new update.
    QMetaObject::invokeMethod(this, [this] {
        updatePosted_ = false;
        update();
    }, Qt::QueuedConnection);
}

void VideoPanelWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Stored before the panel hears of the resize, so its layout reads the new width through
    // containerWidth.
    width_ = event->size().width();
    if (session::traceEnabled()) {
        // The column that holds the panel, as the frame's splitter sizes it.
        int column = -1;
        // Walks up to the nearest splitter ancestor and takes the size of the splitter's child
        // that holds this widget; column stays -1 if there is none.
        for (QWidget* w = this; w && w->parentWidget(); w = w->parentWidget())
            if (auto* splitter = qobject_cast<QSplitter*>(w->parentWidget())) {
                const int i = splitter->indexOf(w);
                if (i >= 0 && i < splitter->sizes().size()) column = splitter->sizes()[i];
                break;
            }
        session::trace("VideoPanelWidget::resized width=" + std::to_string(width_) + " column=" + std::to_string(column));
    }
    panel_.containerResized();
}

void VideoPanelWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // Pictures scaled to fit their tiles are drawn without smoothing.
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    QtVideoPainter painter(p);
    // One copy of the tile list serves both the painting and the trace, so the trace reports
    // exactly what was painted.
    const auto tiles = panel_.tiles();
    for (const auto& t : tiles) media::VideoPanel::paintTile(painter, t);
    if (!session::traceEnabled()) return;
    // Which new pictures reached the screen, and how long after their packet was built.
    const uint32_t now = static_cast<uint32_t>(session::tickMs());
    for (const auto& t : tiles) {
        // Logs only a picture not yet traced for that participant, compared by its address.
        if (!t.picture || tracedPictures_[t.participant] == t.picture.get()) continue;
        tracedPictures_[t.participant] = t.picture.get();
        // The latency is the unsigned 32-bit difference read as signed, so a tick that wrapped
        // still gives the right small number: now 5 and tick 4294967295 give 6.
        char line[160];
        std::snprintf(line, sizeof line, "VideoPanelWidget::painted participant=%u seq=%u x=%d y=%d latency=%d",
                      t.participant, t.picture->sequence, t.rect.x, t.rect.y,
                      static_cast<int32_t>(now - t.picture->tick));
        session::trace(line);
    }
}

}  // namespace ui
