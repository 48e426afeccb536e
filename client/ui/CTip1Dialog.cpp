/*
 * Builds the share-document tip and gates it on a stored flag. showShareDocTip reads the flag,
 * shows the modal dialog only when the flag is 1, and writes 0 when the user accepts with the box
 * ticked, so the tip never comes back.
 */
#include "client/ui/CTip1Dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "client/ui/Commands.h"
#include "client/ui/Icons.h"
#include "client/ui/WMSettings.h"

namespace ui {

CTip1Dialog::CTip1Dialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(tr("Tip - Marivolte Meeting"));
    auto* text = new QLabel(tr("To share the document window to other meeting participants, click the ") +
                                QStringLiteral("\"") + tr("Share Document") + QStringLiteral("\"") +
                                tr(" button on the top toolbar."),
                            this);
    text->setWordWrap(true);
    text->setMinimumWidth(360);
    auto* picture = new QHBoxLayout;
    auto* icon = new QLabel(this);
    // Uses the same icon as the Share Document command, drawn at 24x24, so the tip matches the
    // toolbar button.
    icon->setPixmap(commandIcon(ID_SHARE_DOCUMENT).pixmap(24, 24));
    // Plain text format makes the "<--" arrow show literally instead of being read as markup.
    auto* arrow = new QLabel(tr("<--   Share Document"), this);
    arrow->setTextFormat(Qt::PlainText);
    QFont bold = arrow->font();
    bold.setBold(true);
    arrow->setFont(bold);
    picture->addWidget(icon);
    picture->addWidget(arrow);
    picture->addStretch(1);
    check_ = new QCheckBox(tr("Do not show this dialog next time."), this);
    ok_ = new QPushButton(tr("OK"), this);
    ok_->setDefault(true);
    connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(check_, 1);
    buttons->addWidget(ok_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(text);
    layout->addLayout(picture);
    layout->addSpacing(8);
    layout->addLayout(buttons);
}

bool CTip1Dialog::showShareDocTip(QWidget* parent) {
    auto settings = openSettings();
    // Any stored value other than 1 skips the tip and returns false, including the 0 written
    // below.
    if (readTipShareDoc(*settings) != 1) return false;
    CTip1Dialog dialog(parent);
    // Escape or closing the window rejects the dialog and leaves the flag unchanged even when the
    // box is ticked, so the tip comes back next time.
    if (dialog.exec() == QDialog::Accepted && dialog.doNotShowAgain()->isChecked()) writeTipShareDoc(*settings, 0);
    return true;
}

}  // namespace ui
