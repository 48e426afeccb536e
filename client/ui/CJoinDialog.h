// CJoinDialog: the join window. It asks for the server, the conference, the password and the
// name, accepts a pasted join link or parameter text that fills those fields, shows why an
// earlier attempt failed (a malformed parameter text, a refused password), and refuses an
// empty or all-blank name. Server, conference and name are remembered in the settings (group
// "Join"); the password only when the user ticks "Remember the password". User interface
// thread only.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>

#include "client/session/CommandLine.h"

namespace ui {

// The parameter text of a pasted text: parameter text as it is, or, for a join link, the
// parameter text it stands for; an error message when it cannot be read.
// The one place where join links are turned into parameter text.
std::variant<std::u16string, QString> parameterTextFromPaste(const QString& pasted);

// The user's words for a fault of a parameter text (empty for LaunchFault::None).
QString launchFaultText(session::LaunchFault fault);

class CJoinDialog : public QDialog {
    Q_OBJECT
public:
    explicit CJoinDialog(const session::LaunchSettings& initial, QWidget* parent = nullptr);

    // Fills the fields from the remembered values of `settings` (group "Join").
    void loadRemembered(QSettings& settings);
    // Writes server, conference, name, and the password only when asked to remember it.
    void remember(QSettings& settings) const;

    // Shows why the last attempt failed; `focusPassword` puts the cursor in the password.
    void showFault(const QString& text, bool focusPassword = false);
    QString fault() const;

    // The fields as launch settings (connection kept from the initial settings).
    session::LaunchSettings settings() const;

    QLineEdit* serverEdit() const { return server_; }
    QLineEdit* conferenceEdit() const { return conference_; }
    QLineEdit* passwordEdit() const { return password_; }
    QLineEdit* nameEdit() const { return name_; }
    QLineEdit* pasteEdit() const { return paste_; }
    QCheckBox* rememberPasswordBox() const { return rememberPassword_; }

    // Accepts only settings that pass the checks; otherwise shows the fault and stays.
    void accept() override;

protected:
    bool event(QEvent* event) override;

private:
    void applyPaste(const QString& text);

    session::LaunchSettings initial_;
    QLineEdit* paste_;
    QLineEdit* server_;
    QLineEdit* conference_;
    QLineEdit* password_;
    QLineEdit* name_;
    QCheckBox* rememberPassword_;
    QLabel* fault_;
};

}  // namespace ui
