/*
 * Builds the About dialog entirely in its constructor: the icon at the top left, beside it the
 * bold enlarged name, the version read from the application, a description and a clickable link,
 * and one OK button below that accepts.
 */
#include "client/ui/CAboutDlg.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "client/ui/Icons.h"

namespace ui {

namespace {
constexpr auto kProductPage = "https://www.marivolte.com/meeting/";
}

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(tr("About Marivolte Meeting"));
    auto* icon = new QLabel(this);
    icon->setPixmap(applicationIcon().pixmap(48, 48));
    auto* name = new QLabel(tr("Marivolte Meeting Version 2008"), this);
    QFont f = name->font();
    f.setBold(true);
    // 1.2 times the label's default point size.
    f.setPointSizeF(f.pointSizeF() * 1.2);
    name->setFont(f);
    // The same address is both the target and the visible text, hence %1 twice.
    auto* link = new QLabel(QStringLiteral("<a href=\"%1\">%1</a>").arg(QLatin1String(kProductPage)), this);
    // Clicking opens the address in the system's browser instead of only emitting linkActivated.
    link->setOpenExternalLinks(true);
    link->setTextInteractionFlags(Qt::TextBrowserInteraction);
    auto* text = new QVBoxLayout;
    text->addWidget(name);
    // The program sets its version (the product version of the build) before the dialog exists.
    auto* version = new QLabel(tr("Version %1").arg(QCoreApplication::applicationVersion()), this);
    // The name lets the version label be found with findChild.
    version->setObjectName(QStringLiteral("version"));
    version->setTextInteractionFlags(Qt::TextSelectableByMouse);
    text->addWidget(version);
    text->addWidget(new QLabel(tr("Meetings, chat and shared desktops for every participant."), this));
    text->addWidget(link);
    auto* top = new QHBoxLayout;
    top->addWidget(icon, 0, Qt::AlignTop);
    top->addSpacing(12);
    // Stretch 1 lets the text column take the extra width.
    top->addLayout(text, 1);
    auto* buttons = new QDialogButtonBox(this);
    // Default, so Enter closes the box; Escape still rejects through QDialog.
    buttons->addButton(tr("OK"), QDialogButtonBox::AcceptRole)->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(buttons);
}

}  // namespace ui
