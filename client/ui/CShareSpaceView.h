// The "My Document" page: where the presenter's document is opened in place and shown, and
// the window that document sharing captures. The document subsystem fills it; until a
// document is open it shows how to open one. User interface thread only.
#pragma once

#include <QString>

#include "client/ui/CPanelView.h"

namespace ui {

class CShareSpaceView : public CPanelView {
    Q_OBJECT
public:
    explicit CShareSpaceView(QWidget* parent = nullptr);
    void retranslate();

    // The document commands. `kind` is the class name of the document ("Word.Document", ...);
    // they return false while no document engine is attached.
    bool newDocument(const QString& kind);
    bool openDocument(const QString& kind, const QString& path);
    void closeDocument();
    bool hasOpenDocument() const { return open_; }
    // Whether a document engine is attached (the document commands can work at all).
    bool hasDocumentEngine() const { return false; }

private:
    bool open_ = false;
};

}  // namespace ui
