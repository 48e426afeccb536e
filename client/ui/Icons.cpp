/*
 * Paints the client's command, member and application icons in code. Each small drawing function
 * works in a 24-unit design square, and paintedIcon renders it afresh into a transparent pixmap at
 * every requested size by scaling the painter, not the bitmap. Shared helpers (the rounded outline
 * pen, the folded page, text lines, the monitor) are combined into the per-command drawings.
 * commandIcon maps command numbers from Commands.h to these drawings and gives a null icon for any
 * other command; each call paints anew.
 */
#include "client/ui/Icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <functional>

#include "client/ui/Commands.h"

namespace ui {

namespace {

using Draw = std::function<void(QPainter&)>;

// Draws `draw` in a 24-unit square at each size, so every size is painted, not scaled.
QIcon paintedIcon(const Draw& draw, std::initializer_list<int> sizes = {16, 24, 32, 48}) {
    QIcon icon;
    for (int size : sizes) {
        QPixmap pm(size, size);
        // A new QPixmap's contents are undefined, so it is cleared before drawing.
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);
        // Size 16 gives a factor of about 0.667 and size 48 gives 2.0, so the 24-unit drawing
        // always fills the pixmap.
        p.scale(size / 24.0, size / 24.0);
        draw(p);
        // The painter is ended before the pixmap is copied into the icon, so every stroke is on
        // it.
        p.end();
        icon.addPixmap(pm);
    }
    return icon;
}

// Width is in design units: the default 1.2 becomes 0.8 pixel at 16 px and 2.4 at 48 px.
QPen outline(const QColor& c, double w = 1.2) {
    QPen pen(c, w);
    pen.setJoinStyle(Qt::RoundJoin);
    pen.setCapStyle(Qt::RoundCap);
    return pen;
}

void microphone(QPainter& p) {
    // A horizontal gradient across x 8 to 16, matching the capsule's width of 8.5 to 15.5.
    QLinearGradient g(8, 0, 16, 0);
    g.setColorAt(0, QColor(0x5b, 0x6b, 0x7d));
    g.setColorAt(1, QColor(0x2c, 0x36, 0x44));
    p.setPen(outline(QColor(0x1e, 0x25, 0x30)));
    p.setBrush(g);
    p.drawRoundedRect(QRectF(8.5, 2.5, 7, 12), 3.5, 3.5);
    p.setPen(QPen(QColor(0x9a, 0xa8, 0xb8), 0.8));
    // Three grille lines across the capsule.
    for (double y : {5.5, 7.5, 9.5}) p.drawLine(QPointF(10, y), QPointF(14, y));
    p.setPen(outline(QColor(0x2c, 0x36, 0x44), 1.6));
    p.setBrush(Qt::NoBrush);
    // Qt angles are in sixteenths of a degree: start 180° and span 180° draw the lower half of the
    // ellipse, a U whose bottom at y 18.5 is where the stem begins.
    p.drawArc(QRectF(5.5, 6.5, 13, 12), 180 * 16, 180 * 16);
    p.drawLine(QPointF(12, 18.5), QPointF(12, 21));
    p.drawLine(QPointF(8.5, 21.5), QPointF(15.5, 21.5));
}

void camera(QPainter& p) {
    QLinearGradient g(0, 7, 0, 18);
    g.setColorAt(0, QColor(0x4a, 0x90, 0xd9));
    g.setColorAt(1, QColor(0x1f, 0x5f, 0xa8));
    p.setPen(outline(QColor(0x17, 0x45, 0x7c)));
    p.setBrush(g);
    p.drawRoundedRect(QRectF(2.5, 7, 13, 10.5), 2, 2);
    // A trapezoid right of the body, narrow at x 16 and wide at x 21.5.
    QPainterPath lens;
    lens.moveTo(16, 10.5);
    lens.lineTo(21.5, 7.5);
    lens.lineTo(21.5, 17);
    lens.lineTo(16, 14);
    lens.closeSubpath();
    p.drawPath(lens);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xe8, 0x3b, 0x3b));
    // A small red dot near the body's upper left corner.
    p.drawEllipse(QPointF(5.5, 10), 1.3, 1.3);
}

void monitor(QPainter& p, const QColor& top, const QColor& bottom) {
    QLinearGradient g(0, 3, 0, 16);
    g.setColorAt(0, top);
    g.setColorAt(1, bottom);
    p.setPen(outline(QColor(0x2a, 0x2f, 0x36)));
    p.setBrush(QColor(0x3c, 0x43, 0x4c));
    p.drawRoundedRect(QRectF(1.5, 2.5, 21, 15), 1.5, 1.5);
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawRect(QRectF(3, 4, 18, 12));
    p.setBrush(QColor(0x3c, 0x43, 0x4c));
    p.drawRect(QRectF(10, 17.5, 4, 3));
    p.setPen(outline(QColor(0x2a, 0x2f, 0x36)));
    p.drawRoundedRect(QRectF(6.5, 20.5, 11, 1.8), 0.9, 0.9);
}

void shareDesktop(QPainter& p) {
    monitor(p, QColor(0x6c, 0xb4, 0xf0), QColor(0x24, 0x6f, 0xc2));
    // An outgoing arrow on the screen.
    p.setPen(outline(Qt::white, 1.8));
    p.setBrush(Qt::NoBrush);
    QPainterPath arrow;
    arrow.moveTo(7, 13.5);
    // The curve rises from the lower left and ends at x 15.5, inside the arrowhead that spans x
    // 14.5 to 18.3.
    arrow.cubicTo(8, 9.5, 11, 8, 15.5, 8);
    p.drawPath(arrow);
    p.setBrush(Qt::white);
    p.setPen(Qt::NoPen);
    QPolygonF head{{QPointF(14.5, 5.2), QPointF(18.3, 8), QPointF(14.5, 10.8)}};
    p.drawPolygon(head);
}

// The top right corner is cut by a 5-unit fold: with the defaults the top edge ends at x 14.5 and
// a diagonal runs to (19.5, 6.5).
QPainterPath pageShape(double x = 4.5, double y = 1.5, double w = 15, double h = 21) {
    const double fold = 5;
    QPainterPath page;
    page.moveTo(x, y);
    page.lineTo(x + w - fold, y);
    page.lineTo(x + w, y + fold);
    page.lineTo(x + w, y + h);
    page.lineTo(x, y + h);
    page.closeSubpath();
    return page;
}

// The page is filled with a diagonal white-to-grey gradient; the fold size 5 must match
// pageShape's fold.
void page(QPainter& p, double x = 4.5, double y = 1.5, double w = 15, double h = 21) {
    QLinearGradient g(x, y, x + w, y + h);
    g.setColorAt(0, Qt::white);
    g.setColorAt(1, QColor(0xe4, 0xe8, 0xee));
    p.setPen(outline(QColor(0x6b, 0x75, 0x82), 1.0));
    p.setBrush(g);
    p.drawPath(pageShape(x, y, w, h));
    // Left open: its fill closes along the page's diagonal edge, while the stroke draws only the
    // two inner edges.
    QPainterPath fold;
    fold.moveTo(x + w - 5, y);
    fold.lineTo(x + w - 5, y + 5);
    fold.lineTo(x + w, y + 5);
    p.setBrush(QColor(0xcf, 0xd5, 0xdd));
    p.drawPath(fold);
}

// Lines are 2.6 units apart and every odd line ends 2 units short; for example y0 9 and n 4 give
// lines at 9, 11.6, 14.2 and 16.8, the second and fourth shorter.
void textLines(QPainter& p, double x0, double x1, double y0, int n, const QColor& c) {
    p.setPen(QPen(c, 1.1, Qt::SolidLine, Qt::RoundCap));
    for (int i = 0; i < n; ++i) p.drawLine(QPointF(x0, y0 + i * 2.6), QPointF(x1 - (i % 2) * 2, y0 + i * 2.6));
}

void shareDocument(QPainter& p) {
    // A smaller page at the left leaves room for the badge, whose circle of radius 6 at (17, 16.5)
    // overlaps the page's lower right.
    page(p, 2.5, 1.5, 14, 19);
    textLines(p, 5, 13.5, 9, 4, QColor(0x8a, 0x96, 0xa5));
    // A blue round badge with an arrow: the page goes out to the others.
    p.setPen(outline(QColor(0x17, 0x5c, 0xb0), 1.0));
    p.setBrush(QColor(0x2f, 0x80, 0xe0));
    p.drawEllipse(QPointF(17, 16.5), 6, 6);
    p.setPen(outline(Qt::white, 1.7));
    p.drawLine(QPointF(14, 16.5), QPointF(19.5, 16.5));
    p.setBrush(Qt::white);
    p.setPen(Qt::NoPen);
    p.drawPolygon(QPolygonF{{QPointF(18.2, 13.6), QPointF(21.2, 16.5), QPointF(18.2, 19.4)}});
}

// An office document: a page with a coloured letter tile, as office suites mark their kinds.
void officeDocument(QPainter& p, const QColor& colour, const QString& letter) {
    // The page sits at x 6.5 to 21.5 so the letter tile at x 1.5 to 13.5 overlaps its left side;
    // the text lines start at 13.5, right of the tile.
    page(p, 6.5, 1.5, 15, 20);
    textLines(p, 13.5, 19, 8, 5, colour.lighter(150));
    QLinearGradient g(0, 6, 0, 19);
    g.setColorAt(0, colour.lighter(118));
    g.setColorAt(1, colour.darker(115));
    p.setPen(outline(colour.darker(140), 0.9));
    p.setBrush(g);
    p.drawRoundedRect(QRectF(1.5, 6, 12, 12.5), 1.8, 1.8);
    // The pixel size 9 is in design units, so the letter scales with the icon.
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setBold(true);
    f.setPixelSize(9);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(QRectF(1.5, 6, 12, 12.5), Qt::AlignCenter, letter);
}

void graphChart(QPainter& p) {
    p.setPen(outline(QColor(0x6b, 0x75, 0x82), 1.0));
    p.setBrush(QColor(0xf7, 0xf9, 0xfb));
    p.drawRoundedRect(QRectF(1.5, 2.5, 21, 19), 1.5, 1.5);
    // Each bar has a centre x, a height and a colour; all stand on the baseline at y 19.5.
    const struct { double x, h; QColor c; } bars[] = {
        {4.5, 7, QColor(0x2f, 0x80, 0xe0)}, {9, 12, QColor(0xe8, 0x8a, 0x1f)},
        {13.5, 9, QColor(0x2e, 0xa0, 0x4f)}, {18, 15, QColor(0xc0, 0x39, 0x2b)}};
    for (const auto& b : bars) {
        p.setPen(outline(b.c.darker(130), 0.8));
        p.setBrush(b.c);
        // A bar 3.2 units wide centred on x; height 15 puts its top at 4.5.
        p.drawRect(QRectF(b.x - 1.6, 19.5 - b.h, 3.2, b.h));
    }
    p.setPen(QPen(QColor(0x44, 0x4c, 0x56), 1.0));
    // The axis is drawn after the bars so it covers their bottom edges.
    p.drawLine(QPointF(3, 19.5), QPointF(21, 19.5));
}

void paintImage(QPainter& p) {
    // A framed picture (sky, hill, sun) with a brush across it.
    p.setPen(outline(QColor(0x6b, 0x75, 0x82), 1.0));
    QLinearGradient sky(0, 3, 0, 18);
    sky.setColorAt(0, QColor(0x8e, 0xc9, 0xf5));
    sky.setColorAt(1, QColor(0xd9, 0xef, 0xfc));
    p.setBrush(sky);
    p.drawRect(QRectF(1.5, 3.5, 18, 14));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xf5, 0xc2, 0x1b));
    p.drawEllipse(QPointF(14.5, 7.5), 2.2, 2.2);
    p.setBrush(QColor(0x3f, 0x9b, 0x4a));
    QPainterPath hill;
    hill.moveTo(2, 17);
    hill.cubicTo(6, 10, 9, 10, 13, 17);
    // Closing the curve adds a flat bottom edge at y 17 back to the start.
    hill.closeSubpath();
    p.drawPath(hill);
    // The brush.
    p.save();
    p.translate(17, 16);
    // Turning by -45° tilts the brush; in its own frame the handle runs y -2 to 7, the ferrule -4
    // to -1.8, and the tip curves up toward y -9.
    p.rotate(-45);
    p.setPen(outline(QColor(0x6d, 0x3b, 0x12), 0.8));
    p.setBrush(QColor(0xa8, 0x62, 0x28));
    p.drawRoundedRect(QRectF(-1.2, -2, 2.4, 9), 1, 1);
    p.setBrush(QColor(0xb0, 0xb6, 0xbe));
    p.drawRect(QRectF(-1.4, -4, 2.8, 2.2));
    p.setBrush(QColor(0xd6, 0x2f, 0x2f));
    QPainterPath tip;
    tip.moveTo(-1.4, -4);
    tip.quadTo(0, -9, 1.4, -4);
    tip.closeSubpath();
    p.drawPath(tip);
    p.restore();
}

// The same page and badge placement as shareDocument, in red with a cross whose diagonals reach
// 2.4 units each way from the centre (17, 16.5).
void closeDocument(QPainter& p) {
    page(p, 2.5, 1.5, 14, 19);
    textLines(p, 5, 13.5, 9, 4, QColor(0x8a, 0x96, 0xa5));
    p.setPen(outline(QColor(0xa3, 0x1f, 0x1f), 1.0));
    p.setBrush(QColor(0xd9, 0x3a, 0x3a));
    p.drawEllipse(QPointF(17, 16.5), 6, 6);
    p.setPen(outline(Qt::white, 1.9));
    p.drawLine(QPointF(14.6, 14.1), QPointF(19.4, 18.9));
    p.drawLine(QPointF(19.4, 14.1), QPointF(14.6, 18.9));
}

void person(QPainter& p) {
    // The gradient's centre (11, 6) lies up and left of the head's centre (12, 7.5), so the light
    // part falls at the upper left.
    QRadialGradient head(QPointF(11, 6), 6);
    head.setColorAt(0, QColor(0x7a, 0xb6, 0xf2));
    head.setColorAt(1, QColor(0x2a, 0x6f, 0xc0));
    p.setPen(outline(QColor(0x1d, 0x4f, 0x8c), 1.0));
    p.setBrush(head);
    p.drawEllipse(QPointF(12, 7.5), 4.6, 4.6);
    QPainterPath body;
    body.moveTo(3, 22);
    // The two curves meet at (12, 13) and form the shoulders down to y 22.
    body.cubicTo(3, 14.5, 7, 13, 12, 13);
    body.cubicTo(17, 13, 21, 14.5, 21, 22);
    body.closeSubpath();
    p.drawPath(body);
}

}  // namespace

// Commands not listed here, such as the New commands and ID_APP_EXIT, return a null icon.
QIcon commandIcon(int command) {
    switch (command) {
    case ID_SEND_AUDIO: return paintedIcon(microphone);
    case ID_SEND_VIDEO: return paintedIcon(camera);
    case ID_SHARE_DESKTOP: return paintedIcon(shareDesktop);
    case ID_SHARE_DOCUMENT: return paintedIcon(shareDocument);
    // Each office kind differs only by its tile colour and letter.
    case ID_OPEN_POWERPOINT: return paintedIcon([](QPainter& p) { officeDocument(p, QColor(0xd2, 0x4a, 0x26), "P"); });
    case ID_OPEN_VISIO: return paintedIcon([](QPainter& p) { officeDocument(p, QColor(0x5b, 0x4d, 0xb8), "V"); });
    case ID_OPEN_WORD: return paintedIcon([](QPainter& p) { officeDocument(p, QColor(0x2b, 0x5c, 0xb5), "W"); });
    case ID_OPEN_EXCEL: return paintedIcon([](QPainter& p) { officeDocument(p, QColor(0x1f, 0x7a, 0x45), "X"); });
    case ID_OPEN_GRAPH: return paintedIcon(graphChart);
    case ID_OPEN_PAINTBRUSH: return paintedIcon(paintImage);
    case ID_CLOSE_DOCUMENT: return paintedIcon(closeDocument);
    default: return {};
    }
}

QIcon memberIcon() { return paintedIcon(person); }

// The person with a small orange screen at the lower right, over the body.
QIcon presenterIcon() {
    return paintedIcon([](QPainter& p) {
        person(p);
        // A small screen at the lower right: this member shares.
        p.setPen(outline(QColor(0x8a, 0x4b, 0x00), 1.0));
        p.setBrush(QColor(0xff, 0xb3, 0x2e));
        p.drawRoundedRect(QRectF(12.5, 12.5, 10.5, 7.5), 1.2, 1.2);
        p.drawLine(QPointF(17.75, 20), QPointF(17.75, 22.5));
        p.drawLine(QPointF(15, 22.5), QPointF(20.5, 22.5));
    });
}

QIcon applicationIcon() {
    // The application icon adds 64 and 128 pixel sizes to the usual four.
    return paintedIcon(
        [](QPainter& p) {
            QLinearGradient g(0, 0, 24, 24);
            g.setColorAt(0, QColor(0x2f, 0x80, 0xe0));
            g.setColorAt(1, QColor(0x17, 0x4e, 0x9c));
            p.setPen(Qt::NoPen);
            p.setBrush(g);
            p.drawRoundedRect(QRectF(1, 1, 22, 22), 5, 5);
            // Two people before a screen.
            p.setBrush(QColor(255, 255, 255, 70));
            p.drawRoundedRect(QRectF(4, 4, 16, 9), 1.5, 1.5);
            p.setBrush(Qt::white);
            p.drawEllipse(QPointF(8.5, 13), 2.3, 2.3);
            p.drawEllipse(QPointF(15.5, 13), 2.3, 2.3);
            QPainterPath bodies;
            bodies.addRoundedRect(QRectF(4.8, 16, 7.4, 5), 2.5, 2.5);
            bodies.addRoundedRect(QRectF(11.8, 16, 7.4, 5), 2.5, 2.5);
            p.drawPath(bodies);
        },
        {16, 24, 32, 48, 64, 128});
}

}  // namespace ui
