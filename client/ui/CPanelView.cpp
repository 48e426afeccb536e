/*
 * Panels that hold one content widget sized to fill them, and that paint a centred, wrapped hint
 * whenever that content is absent or hidden. setContent swaps the content and resizeEvent keeps it
 * at the panel's full rect. childEvent repaints as children come and go, so the hint appears and
 * disappears. CPanelStatic only picks the hint text from the presenter's name.
 */
#include "client/ui/CPanelView.h"

#include <QChildEvent>
#include <QPainter>
#include <QResizeEvent>

#include "client/session/Trace.h"

namespace ui {

CPanelView::CPanelView(QWidget* parent) : QWidget(parent) {
    setAutoFillBackground(true);
}

// The content is the first child that is a widget and not a top-level window; layouts and other
// objects are skipped, and with none it returns null.
QWidget* CPanelView::content() const {
    for (QObject* o : children())
        if (auto* w = qobject_cast<QWidget*>(o); w && !w->isWindow()) return w;
    return nullptr;
}

void CPanelView::setContent(QWidget* child) {
    if (QWidget* old = content(); old && old != child) {
        // Unparenting first makes content() stop finding the old widget at once, before its
        // deferred deletion; passing the current content again keeps it.
        old->setParent(nullptr);
        old->deleteLater();
    }
    if (child) {
        child->setParent(this);
        child->show();
    }
    fillWithFirstChild();
    update();
}

void CPanelView::setHint(const QString& hint) {
    hint_ = hint;
    update();
}

void CPanelView::fillWithFirstChild() {
    if (QWidget* w = content()) w->setGeometry(rect());
}

QString CPanelView::hint() const { return hint_; }

void CPanelView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fillWithFirstChild();
}

void CPanelView::childEvent(QChildEvent* event) {
    QWidget::childEvent(event);
    if (event->added() || event->removed()) update();
}

void CPanelView::paintEvent(QPaintEvent*) {
    // The hint shows whenever nothing covers the panel: no content, or content that is
    // hidden (the viewer before the first picture and after a share ends).
    const QWidget* child = content();
    // Nothing is painted when the content covers the panel or there is no hint; clearing
    // lastPainted_ makes the next hint paint trace again.
    if ((child && child->isVisibleTo(this)) || hint_.isEmpty()) {
        lastPainted_.clear();
        return;
    }
    QPainter p(this);
    QFont f = font();
    f.setPointSizeF(f.pointSizeF() * 1.1);
    p.setFont(f);
    p.setPen(palette().color(QPalette::PlaceholderText));
    // A 24-pixel margin on each side: a 170-pixel video column leaves 122 pixels of text width.
    const QRect r = rect().adjusted(24, 24, -24, -24);
    p.drawText(r, Qt::AlignCenter | Qt::TextWordWrap, hint_);
    if (hint_ != lastPainted_) {  // once per hint, not per paint
        lastPainted_ = hint_;
        session::trace("CPanelView::hint painted " + QString(hint_).replace(u'\n', u' ').toStdString());
    }
}

CPanelStatic::CPanelStatic(QWidget* parent) : CPanelView(parent) {
    setBackgroundRole(QPalette::Base);
    // A fresh page already says nobody is presenting.
    setPresenter({});
}

void CPanelStatic::setPresenter(const QString& name) {
    presenter_ = name;
    if (name.isEmpty())
        setHint(tr("Nobody is presenting yet.\nWhen a presenter shares the desktop or a document, it appears here."));
    else
        setHint(tr("%1 is presenting.\nThe shared desktop or document appears here.").arg(name));
}

}  // namespace ui
