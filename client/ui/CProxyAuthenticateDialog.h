// The proxy authentication dialog: shows the realm an HTTP proxy named and asks for a user
// name and a password; keeps nothing once closed. User interface thread only.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QLineEdit>

namespace ui {

class CProxyAuthenticateDialog : public QDialog {
    Q_OBJECT
public:
    explicit CProxyAuthenticateDialog(const QString& realm, QWidget* parent = nullptr);
    QString userName() const { return user_->text(); }
    QString password() const { return password_->text(); }
    QLineEdit* userEdit() const { return user_; }
    QLineEdit* passwordEdit() const { return password_; }
    QLabel* realmLabel() const { return realm_; }

private:
    QLabel* realm_;
    QLineEdit* user_;
    QLineEdit* password_;
};

}  // namespace ui
