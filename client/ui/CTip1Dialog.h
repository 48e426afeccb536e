// The one-time tip shown when a document is first opened for presenting: where the "Share
// Document" button is, and a box to stop the tip for good ("Tips"/"ShareDoc" = 0). User
// interface thread only.
#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QPushButton>

namespace ui {

class CTip1Dialog : public QDialog {
    Q_OBJECT
public:
    explicit CTip1Dialog(QWidget* parent = nullptr);
    QCheckBox* doNotShowAgain() const { return check_; }
    QPushButton* okButton() const { return ok_; }

    // Shows the tip unless the user stopped it; true when it was shown.
    static bool showShareDocTip(QWidget* parent);

private:
    QCheckBox* check_;
    QPushButton* ok_;
};

}  // namespace ui
