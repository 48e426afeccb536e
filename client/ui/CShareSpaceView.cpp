#include "client/ui/CShareSpaceView.h"

namespace ui {

CShareSpaceView::CShareSpaceView(QWidget* parent) : CPanelView(parent) {
    setBackgroundRole(QPalette::Base);
    retranslate();
}

void CShareSpaceView::retranslate() {
    setHint(tr("No document is open.\nUse Presentation > New Document or Open Document to present one."));
}

bool CShareSpaceView::newDocument(const QString&) { return false; }

bool CShareSpaceView::openDocument(const QString&, const QString&) { return false; }

void CShareSpaceView::closeDocument() {
    if (!open_) return;
    setContent(nullptr);
    open_ = false;
}

}  // namespace ui
