/*
 * Runs the document page's Present command. The file dialog feeds present, which closes the
 * current document, opens the new one through the session on a worker thread while a nested event
 * loop keeps painting, and installs a CDocumentView on success. view_ is a guarded pointer shared
 * by closeDocument, rendererLost and the destructor, so whichever removes the view leaves it null;
 * busy_ makes a present that starts inside the nested loop return false at once.
 */
#include "client/ui/DocumentPresenter.h"

#include <future>

#include <QApplication>
#include <QEventLoop>
#include <QFileDialog>
#include <QTimer>

#include "client/documents/DocumentKinds.h"
#include "client/session/Trace.h"
#include "client/ui/CDocumentView.h"
#include "client/ui/CShareSpaceView.h"
#include "client/ui/CTip1Dialog.h"

namespace ui {

namespace {

// "Name (*.a;*.b)|*.a;*.b||" as Qt writes it: "Name (*.a *.b)".
QString qtFilter(std::string_view filter) {
    const QString name = QString::fromUtf8(documents::filterName(filter).data(),
                                           qsizetype(documents::filterName(filter).size()));
    const QString patterns = QString::fromUtf8(documents::filterPatterns(filter).data(),
                                               qsizetype(documents::filterPatterns(filter).size()));
    // A name such as "Word Documents (*.doc)" with patterns "*.doc;*.dot" gives "Word Documents
    // (*.doc *.dot)"; a '(' at position 0, or none, keeps the whole name as the label.
    const qsizetype open = name.indexOf(u'(');
    const QString label = open > 0 ? name.left(open).trimmed() : name;
    return label + QStringLiteral(" (") + QString(patterns).replace(u';', u' ') + u')';
}

}  // namespace

DocumentPresenter::DocumentPresenter(CShareSpaceView* page, documents::RendererClient::Options options)
    : QObject(page),
      page_(page),
      renderer_(std::make_unique<documents::RendererClient>(std::move(options))),
      session_(std::make_unique<documents::DocumentSession>(*renderer_)) {
    // The default tip is parented to the page's top-level window.
    tip_ = [this] { CTip1Dialog::showShareDocTip(page_->window()); };
}

DocumentPresenter::~DocumentPresenter() {
    // As a QPointer, view_ reads null if the view was already destroyed, so it is not deleted
    // twice.
    if (view_) delete view_.data();
}

QStringList DocumentPresenter::openFilters(const QString& progId) {
    const auto kind = documents::kindFor(progId.toStdString());
    // An unknown progId yields an empty list, which chooseAndPresent takes as nothing to open.
    if (!kind) return {};
    return {qtFilter(kind->classicFilter), qtFilter(kind->currentFilter)};
}

// Both are needed: the session can be open while the view has already been destroyed.
bool DocumentPresenter::hasOpenDocument() const { return session_->isOpen() && view_; }

void DocumentPresenter::closeDocument() {
    if (view_) {
        page_->setContent(nullptr);
        view_ = nullptr;
    }
    // The session is closed even when no view was shown.
    session_->close();
}

bool DocumentPresenter::present(const QString& progId, const std::optional<QString>& path) {
    if (busy_) return false;
    busy_ = true;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    closeDocument();
    bool shown = false;
    if (const auto kind = documents::kindFor(progId.toStdString())) {
        // The load may take the office's whole start-up; the window keeps painting meanwhile.
        std::optional<std::string> file;
        if (path) file = path->toStdString();
        // kind and file are copied into the task; session_->open runs on the worker and its result
        // returns through the future.
        auto result = std::async(std::launch::async, [this, k = *kind, file] { return session_->open(k, file); });
        QEventLoop wait;
        QTimer tick;
        // Polled every 20 ms; the loop quits on the first tick that finds the future ready.
        QObject::connect(&tick, &QTimer::timeout, &wait, [&] {
            if (result.wait_for(std::chrono::seconds(0)) == std::future_status::ready) wait.quit();
        });
        tick.start(20);
        // An open that has already finished skips the loop; while waiting, keys and clicks are
        // held back but painting and timers still run.
        if (result.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
            wait.exec(QEventLoop::ExcludeUserInputEvents);
        if (result.get()) {
            auto* view = new CDocumentView(*session_);
            connect(view, &CDocumentView::rendererLost, this, &DocumentPresenter::rendererLost);
            page_->setContent(view);
            view_ = view;
            view->setFocus(Qt::OtherFocusReason);
            shown = true;
            session::trace("DocumentPresenter::present shown " + progId.toStdString() +
                           " type=" + std::to_string(session_->info().docType) + " parts=" +
                           std::to_string(session_->info().parts));
        } else {
            session::trace("DocumentPresenter::present failed: " + session_->lastError());
        }
    }
    QApplication::restoreOverrideCursor();
    busy_ = false;
    // The tip runs whenever present reaches its end: after success, after failure, and also when
    // progId has no kind.
    if (tip_) tip_();
    return shown;
}

void DocumentPresenter::chooseAndPresent(const QString& progId) {
    const QStringList filters = openFilters(progId);
    if (filters.isEmpty()) return;
    QFileDialog dialog(page_->window(), tr("Select a File to Present"));
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilters(filters);
    dialog.selectNameFilter(filters.first());
    // A rejected dialog or an empty selection returns without presenting.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    present(progId, dialog.selectedFiles().first());
}

void DocumentPresenter::rendererLost() {
    // The view is taken down later: this runs inside one of its own handlers.
    if (view_) {
        // Hidden now so it disappears at once, although it is destroyed only later.
        view_->hide();
        page_->setContent(nullptr);
        view_ = nullptr;
    }
    // Emitted even when no view was showing.
    emit statusMessage(tr("The document viewer stopped unexpectedly; the document was closed."));
}

}  // namespace ui
