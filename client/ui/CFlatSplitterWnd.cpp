/*
 * Builds the frame's horizontal splitter. Each added pane sits inside a thin sunken frame, and
 * that frame becomes the splitter's column. Every resize is announced through resized().
 */
#include "client/ui/CFlatSplitterWnd.h"

#include <QFrame>
#include <QVBoxLayout>

namespace ui {

CFlatSplitterWnd::CFlatSplitterWnd(QWidget* parent) : QSplitter(Qt::Horizontal, parent) {
    setHandleWidth(kBarWidth);
    setChildrenCollapsible(false);
    setOpaqueResize(true);
}

QWidget* CFlatSplitterWnd::addPane(QWidget* pane) {
    auto* border = new QFrame(this);
    border->setFrameShape(QFrame::StyledPanel);
    border->setFrameShadow(QFrame::Sunken);
    border->setLineWidth(1);
    auto* layout = new QVBoxLayout(border);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->setSpacing(0);
    layout->addWidget(pane);
    border->setMinimumWidth(10);
    addWidget(border);
    return border;
}

void CFlatSplitterWnd::resizeEvent(QResizeEvent* event) {
    // The base class runs first, so sizes() already reflects the new width when a listener of
    // resized() reads it.
    QSplitter::resizeEvent(event);
    emit resized();
}

}  // namespace ui
