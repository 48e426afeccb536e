// DocumentPresenter: the document commands of the "My Document" page. It owns the renderer
// child's client and the document session, and runs Present: close the previous document,
// create or load the new one (the load runs on a worker thread while the window keeps
// painting; 20 s at most), show it in a CDocumentView, make it current, and show the "Share
// Document" tip after every opening, also after a failure; a failure is discarded silently.
// User interface thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QObject>
#include <QPointer>
#include <QString>

#include "client/documents/DocumentSession.h"
#include "client/ui/CDocumentView.h"

namespace ui {

class CShareSpaceView;

class DocumentPresenter : public QObject {
    Q_OBJECT
public:
    explicit DocumentPresenter(CShareSpaceView* page, documents::RendererClient::Options options =
                                                          documents::RendererClient::defaultOptions());
    ~DocumentPresenter() override;

    // Present with the programmatic identifier, from the file when given. True when the
    // document is shown.
    bool present(const QString& progId, const std::optional<QString>& path);
    // The open command: the file dialog ("Select a File to Present"), then Present. Cancel
    // does nothing.
    void chooseAndPresent(const QString& progId);
    void closeDocument();
    bool hasOpenDocument() const;
    bool busy() const { return busy_; }

    CDocumentView* view() const { return view_; }
    documents::DocumentSession& session() { return *session_; }
    documents::RendererClient& renderer() { return *renderer_; }

    // The tip after an opening; by default the tip dialog. Replaceable for tests.
    void setTipAction(std::function<void()> tip) { tip_ = std::move(tip); }
    // The open dialog's filters, the classic entry first, in Qt's form.
    static QStringList openFilters(const QString& progId);

signals:
    // A line for the status bar (the renderer was lost and the document closed).
    void statusMessage(const QString& text);

private:
    void rendererLost();

    CShareSpaceView* page_;
    std::unique_ptr<documents::RendererClient> renderer_;
    std::unique_ptr<documents::DocumentSession> session_;
    QPointer<CDocumentView> view_;
    std::function<void()> tip_;
    bool busy_ = false;
};

}  // namespace ui
