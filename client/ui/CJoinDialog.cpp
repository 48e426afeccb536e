/*
 * Implements the join window and two free helpers. Pasted text is turned into parameter text,
 * parsed into launch settings and spread over the fields. Every fault appears in one red label,
 * which fault() reads back. Each change to the link field runs applyPaste, so a half-pasted link
 * shows a fault until the text reads. settings() reads the fields back over the initial settings,
 * and accept() checks them before the dialog closes. loadRemembered and remember share the "Join"
 * group of QSettings.
 */
#include "client/ui/CJoinDialog.h"

#include "client/session/JoinLink.h"

#include <QDialogButtonBox>
#include <QEvent>
#include <QFormLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "client/session/Trace.h"

namespace ui {

namespace {

QString q(const std::u16string& s) { return QString::fromStdU16String(s); }

const QString kGroup = QStringLiteral("Join");

}  // namespace

// Text that does not start with "marivolte:" (in any case) is returned trimmed, as parameter text.
// A link is handed to parseJoinLink as UTF-8 bytes. Its values become parameter text, and its
// u16string alternative becomes the returned QString error. In this function's result the
// u16string alternative means success, but in parseJoinLink's result it means failure.
std::variant<std::u16string, QString> parameterTextFromPaste(const QString& pasted) {
    const QString text = pasted.trimmed();
    if (!text.startsWith(QLatin1String("marivolte:"), Qt::CaseInsensitive)) return text.toStdU16String();
    const QByteArray link = text.toUtf8();
    auto parsed = session::parseJoinLink(std::string_view(link.constData(), static_cast<std::size_t>(link.size())));
    if (const auto* values = std::get_if<session::JoinLink>(&parsed)) return session::toParameterText(*values);
    return QString::fromStdU16String(std::get<std::u16string>(parsed));
}

// Each LaunchFault gets its own message. The return after the switch covers a value outside the
// listed enumerators.
QString launchFaultText(session::LaunchFault fault) {
    using session::LaunchFault;
    switch (fault) {
    case LaunchFault::None: return {};
    case LaunchFault::NoKnownKey:
        return CJoinDialog::tr("The text is not a meeting parameter text (server=...;cname=...;csid=...;uname=...).");
    case LaunchFault::BadServer:
        return CJoinDialog::tr("The server must be a host name, optionally with a colon and a port from 1 to 65535.");
    case LaunchFault::BlankName: return CJoinDialog::tr("Please enter your name.");
    case LaunchFault::BadPin:
        return CJoinDialog::tr("The certificate pin (tlspin) must be a SHA-256 fingerprint of 64 hexadecimal digits, "
                               "and the server must start with tls://.");
    }
    return {};
}

// The fields start from `initial`, and loadRemembered may overwrite them afterwards. initial_ is
// kept so that settings() carries over the values that have no field.
CJoinDialog::CJoinDialog(const session::LaunchSettings& initial, QWidget* parent)
    : QDialog(parent), initial_(initial) {
    setWindowTitle(tr("Join a Meeting - Marivolte Meeting"));
    setObjectName(QStringLiteral("joinDialog"));
    paste_ = new QLineEdit(this);
    paste_->setObjectName(QStringLiteral("paste"));
    paste_->setPlaceholderText(tr("Paste a marivolte://join link or parameter text here"));
    server_ = new QLineEdit(q(initial.server), this);
    server_->setObjectName(QStringLiteral("server"));
    conference_ = new QLineEdit(q(initial.cname), this);
    conference_->setObjectName(QStringLiteral("conference"));
    password_ = new QLineEdit(q(initial.csid), this);
    password_->setObjectName(QStringLiteral("password"));
    password_->setEchoMode(QLineEdit::Password);
    name_ = new QLineEdit(q(initial.uname), this);
    name_->setObjectName(QStringLiteral("name"));
    rememberPassword_ = new QCheckBox(tr("Remember the password"), this);
    fault_ = new QLabel(this);
    fault_->setObjectName(QStringLiteral("fault"));
    fault_->setWordWrap(true);
    fault_->setStyleSheet(QStringLiteral("color: #b00020;"));
    fault_->hide();

    auto* form = new QFormLayout;
    form->addRow(tr("Link:"), paste_);
    form->addRow(tr("Server:"), server_);
    form->addRow(tr("Conference:"), conference_);
    form->addRow(tr("Password:"), password_);
    form->addRow(tr("Your name:"), name_);
    form->addRow(QString(), rememberPassword_);

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* join = buttons->addButton(tr("Join"), QDialogButtonBox::AcceptRole);
    join->setDefault(true);
    buttons->addButton(tr("Quit"), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &CJoinDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CJoinDialog::reject);
    // Every edit of the link field reparses it, so the other fields follow the paste as soon as it
    // reads.
    connect(paste_, &QLineEdit::textChanged, this, &CJoinDialog::applyPaste);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(fault_);
    layout->addWidget(buttons);
    setMinimumWidth(460);
    paste_->setFocus();  // an invitation's link or text is the quickest way in
}

// Only non-empty stored values replace a field, so a missing key keeps what the constructor put
// there. The password is loaded only when rememberPassword was stored as true.
void CJoinDialog::loadRemembered(QSettings& settings) {
    settings.beginGroup(kGroup);
    auto load = [&](QLineEdit* edit, const char* key) {
        const QString v = settings.value(QLatin1String(key)).toString();
        if (!v.isEmpty()) edit->setText(v);
    };
    load(server_, "server");
    load(conference_, "cname");
    load(name_, "uname");
    const bool rememberPassword = settings.value(QStringLiteral("rememberPassword"), false).toBool();
    rememberPassword_->setChecked(rememberPassword);
    if (rememberPassword) load(password_, "csid");
    settings.endGroup();
}

// Unticking the box removes a stored password instead of leaving it behind. The name is saved
// trimmed; server and conference are saved as typed.
void CJoinDialog::remember(QSettings& settings) const {
    settings.beginGroup(kGroup);
    settings.setValue(QStringLiteral("server"), server_->text());
    settings.setValue(QStringLiteral("cname"), conference_->text());
    settings.setValue(QStringLiteral("uname"), name_->text().trimmed());
    settings.setValue(QStringLiteral("rememberPassword"), rememberPassword_->isChecked());
    if (rememberPassword_->isChecked()) settings.setValue(QStringLiteral("csid"), password_->text());
    else settings.remove(QStringLiteral("csid"));
    settings.endGroup();
}

// An empty text hides the label, and then fault() returns empty. Newlines are escaped in the trace
// so each fault stays on one trace line.
void CJoinDialog::showFault(const QString& text, bool focusPassword) {
    fault_->setText(text);
    fault_->setVisible(!text.isEmpty());
    session::trace("CJoinDialog::fault " + QString(text).replace(QStringLiteral("\n"), QStringLiteral("\\n")).toStdString());
    if (focusPassword) {
        password_->setFocus();
        password_->selectAll();
    }
}

QString CJoinDialog::fault() const { return fault_->isHidden() ? QString() : fault_->text(); }

// Server and name are trimmed. Conference and password are kept exactly as typed, spaces included.
session::LaunchSettings CJoinDialog::settings() const {
    session::LaunchSettings s = initial_;
    s.server = server_->text().trimmed().toStdU16String();
    s.cname = conference_->text().toStdU16String();
    s.csid = password_->text().toStdU16String();
    s.uname = name_->text().trimmed().toStdU16String();
    return s;
}

// A blank paste is ignored, so clearing the link field keeps the current values. Only NoKnownKey
// stops the fill here. Text with known keys but another fault still fills the fields, and then the
// fault from checkLaunchSettings is shown, or the label is hidden when it is None.
// parseCommandLine gets the current fields as its base settings.
void CJoinDialog::applyPaste(const QString& text) {
    if (text.trimmed().isEmpty()) return;
    const auto result = parameterTextFromPaste(text);
    if (const QString* error = std::get_if<QString>(&result)) {
        showFault(*error);
        return;
    }
    const std::u16string& parameters = std::get<std::u16string>(result);
    if (const auto fault = session::checkLaunchText(parameters); fault == session::LaunchFault::NoKnownKey) {
        showFault(launchFaultText(fault));
        return;
    }
    const session::LaunchSettings s = session::parseCommandLine(parameters, settings());
    server_->setText(q(s.server));
    conference_->setText(q(s.cname));
    password_->setText(q(s.csid));
    name_->setText(q(s.uname));
    // The connection has no field, so it is stored in initial_, where settings() picks it up.
    initial_.connection = s.connection;
    showFault(launchFaultText(session::checkLaunchSettings(s)));
}

bool CJoinDialog::event(QEvent* event) {
    // The window has the keyboard: what is typed now reaches its fields.
    if (event->type() == QEvent::WindowActivate) session::trace("CJoinDialog::active");
    return QDialog::event(event);
}

// Any fault keeps the dialog open and shows the message. The cursor goes to the name for a blank
// name and to the server for every other fault.
void CJoinDialog::accept() {
    const session::LaunchFault fault = session::checkLaunchSettings(settings());
    if (fault != session::LaunchFault::None) {
        showFault(launchFaultText(fault));
        (fault == session::LaunchFault::BlankName ? name_ : server_)->setFocus();
        return;
    }
    session::trace("CJoinDialog::accepted");
    QDialog::accept();
}

}  // namespace ui
