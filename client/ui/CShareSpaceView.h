// The "My Document" page: where the presenter's document is opened in place and shown, and
// the window that document sharing captures. Its DocumentPresenter runs the document
// commands; until a document is open the page shows how to open one. User interface thread
// only.
#pragma once

#include <optional>

#include <QString>

#include "client/ui/CPanelView.h"

namespace ui {

class DocumentPresenter;

class CShareSpaceView : public CPanelView {
    Q_OBJECT
public:
    explicit CShareSpaceView(QWidget* parent = nullptr);
    void retranslate();

    // The document commands. `kind` is the programmatic identifier ("Word.Document", ...).
    bool newDocument(const QString& kind);
    bool openDocument(const QString& kind, const QString& path);
    // The open command: the file dialog, then the document.
    void chooseDocument(const QString& kind);
    void closeDocument();
    bool hasOpenDocument() const;
    // Whether a document engine is attached (the document commands can work at all).
    bool hasDocumentEngine() const { return engine_; }
    DocumentPresenter* presenter() const { return presenter_; }

signals:
    void statusMessage(const QString& text);

private:
    DocumentPresenter* presenter_;
    bool engine_;  // the renderer program is there (looked up once, at construction)
};

}  // namespace ui
