// The options dialog: the five media options as choices in five combo boxes (sharing
// colours and speed, viewing scaling, video quality and source). runOptionsCommand is the
// Options command: read the stored options, ask, store and apply them on OK. User interface
// thread only.
#pragma once

#include <QComboBox>
#include <QDialog>
#include <QPushButton>

#include "client/session/EOController.h"

namespace ui {

class AppController;

class CWMOptionsDialog : public QDialog {
    Q_OBJECT
public:
    explicit CWMOptionsDialog(QWidget* parent = nullptr);
    // Selects the stored index in each box; an index outside a box's list selects nothing.
    void setOptions(const session::MediaOptions& options);
    // The selected indexes (-1 for a box without a selection).
    session::MediaOptions options() const;

    QComboBox* colours() const { return colours_; }
    QComboBox* speed() const { return speed_; }
    QComboBox* scaling() const { return scaling_; }
    QComboBox* quality() const { return quality_; }
    QComboBox* source() const { return source_; }
    QPushButton* okButton() const { return ok_; }
    QPushButton* cancelButton() const { return cancel_; }

private:
    QComboBox* colours_;
    QComboBox* speed_;
    QComboBox* scaling_;
    QComboBox* quality_;
    QComboBox* source_;
    QPushButton* ok_;
    QPushButton* cancel_;
};

// The Options command; true when the user pressed OK.
bool runOptionsCommand(AppController* controller, QWidget* parent);

}  // namespace ui
