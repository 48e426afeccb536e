/*
 * A dialog that shows a proxy's realm as selectable plain text and collects a user name and a
 * masked password. OK accepts and Cancel rejects; callers read the fields afterwards through the
 * getters.
 */
#include "client/ui/CProxyAuthenticateDialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace ui {

CProxyAuthenticateDialog::CProxyAuthenticateDialog(const QString& realm, QWidget* parent) : QDialog(parent) {
    setWindowTitle(tr("Proxy Authentication"));
    realm_ = new QLabel(realm, this);
    realm_->setTextFormat(Qt::PlainText);  // the realm comes from the network
    realm_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    user_ = new QLineEdit(this);
    password_ = new QLineEdit(this);
    password_->setEchoMode(QLineEdit::Password);
    user_->setMinimumWidth(220);

    auto* form = new QFormLayout;
    form->addRow(tr("Realm:"), realm_);
    form->addRow(tr("User Name:"), user_);
    form->addRow(tr("Password:"), password_);
    auto* buttons = new QDialogButtonBox(this);
    // OK is the default button, so Enter in either field accepts the dialog.
    buttons->addButton(tr("OK"), QDialogButtonBox::AcceptRole)->setDefault(true);
    buttons->addButton(tr("Cancel"), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
    // Typing starts in the user name field.
    user_->setFocus();
}

}  // namespace ui
