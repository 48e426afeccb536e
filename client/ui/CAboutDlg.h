// The About box: the product icon, name and version, and a link to the product's web page.
// User interface thread only.
#pragma once

#include <QDialog>

namespace ui {

class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* parent = nullptr);
};

}  // namespace ui
