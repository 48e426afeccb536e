/*
 * The document page hands every document command to its DocumentPresenter and re-emits that
 * presenter's status messages as its own signal. It adds only the hint text and the renderer
 * check.
 */
#include "client/ui/CShareSpaceView.h"

#include <unistd.h>

#include "client/documents/RendererClient.h"

#include "client/ui/DocumentPresenter.h"

namespace ui {

CShareSpaceView::CShareSpaceView(QWidget* parent)
    : CPanelView(parent),
      presenter_(new DocumentPresenter(this)),
      engine_(access(documents::RendererClient::defaultOptions().program.c_str(), X_OK) == 0) {
    setBackgroundRole(QPalette::Base);
    connect(presenter_, &DocumentPresenter::statusMessage, this, &CShareSpaceView::statusMessage);
    retranslate();
}

void CShareSpaceView::retranslate() {
    setHint(tr("No document is open.\nUse Presentation > New Document or Open Document to present one."));
}

bool CShareSpaceView::newDocument(const QString& kind) { return presenter_->present(kind, std::nullopt); }

bool CShareSpaceView::openDocument(const QString& kind, const QString& path) { return presenter_->present(kind, path); }

void CShareSpaceView::chooseDocument(const QString& kind) { presenter_->chooseAndPresent(kind); }

void CShareSpaceView::closeDocument() { presenter_->closeDocument(); }

bool CShareSpaceView::hasOpenDocument() const { return presenter_->hasOpenDocument(); }

}  // namespace ui
