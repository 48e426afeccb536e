#include "client/ui/CPanelView.h"

#include <QChildEvent>
#include <QPainter>
#include <QResizeEvent>

namespace ui {

CPanelView::CPanelView(QWidget* parent) : QWidget(parent) {
    setAutoFillBackground(true);
}

QWidget* CPanelView::content() const {
    for (QObject* o : children())
        if (auto* w = qobject_cast<QWidget*>(o); w && !w->isWindow()) return w;
    return nullptr;
}

void CPanelView::setContent(QWidget* child) {
    if (QWidget* old = content(); old && old != child) {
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

void CPanelView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fillWithFirstChild();
}

void CPanelView::childEvent(QChildEvent* event) {
    QWidget::childEvent(event);
    if (event->added() || event->removed()) update();
}

void CPanelView::paintEvent(QPaintEvent*) {
    if (content() || hint_.isEmpty()) return;
    QPainter p(this);
    QFont f = font();
    f.setPointSizeF(f.pointSizeF() * 1.1);
    p.setFont(f);
    p.setPen(palette().color(QPalette::PlaceholderText));
    const QRect r = rect().adjusted(24, 24, -24, -24);
    p.drawText(r, Qt::AlignCenter | Qt::TextWordWrap, hint_);
}

CPanelStatic::CPanelStatic(QWidget* parent) : CPanelView(parent) {
    setBackgroundRole(QPalette::Base);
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
