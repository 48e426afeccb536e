/*
 * Keeps a per-page focus memory for a tab widget. The constructor connects currentChanged to
 * onCurrentChanged. On each switch, that method stores the focused widget inside the page being
 * left in focus_, then refocuses whatever was remembered for the page being entered. current_
 * holds the page last entered and must be set for the first save to happen.
 */
#include "client/ui/CTabView.h"

#include <QApplication>

#include "client/session/Trace.h"

namespace ui {

CTabView::CTabView(QWidget* parent) : QTabWidget(parent) {
    setDocumentMode(false);
    setTabPosition(QTabWidget::North);
    connect(this, &QTabWidget::currentChanged, this, &CTabView::onCurrentChanged);
}

int CTabView::addPage(QWidget* page, const QString& title) {
    const int index = addTab(page, title);
    // Fills current_ only while it is still empty, so the first page's focus can be saved on the
    // first switch.
    if (!current_) current_ = currentWidget();
    return index;
}

void CTabView::removePage(QWidget* page) {
    const int index = indexOf(page);
    if (index < 0) return;
    // The remembered focus is dropped before the tab goes, so focus_ keeps no entry for a page the
    // view no longer shows; the page itself is only hidden, not deleted.
    focus_.remove(page);
    removeTab(index);
    page->hide();
}

void CTabView::selectPage(int index) {
    if (index < 0 || index >= count()) return;
    setCurrentIndex(index);
    session::trace("CTabView::selectPage " + std::to_string(index));
}

void CTabView::onCurrentChanged(int index) {
    // Remember the focus inside the page we leave, restore it in the page we enter.
    QWidget* focused = QApplication::focusWidget();
    // Only a focus widget inside the page being left is recorded; focus elsewhere leaves the
    // stored entry unchanged.
    if (current_ && focused && current_->isAncestorOf(focused)) focus_[current_] = focused;
    current_ = widget(index);
    if (!current_) return;
    // A remembered widget that was deleted reads as null through its QPointer, and then the focus
    // is left alone.
    if (auto it = focus_.find(current_); it != focus_.end() && it.value()) it.value()->setFocus();
}

}  // namespace ui
