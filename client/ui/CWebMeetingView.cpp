#include "client/ui/CWebMeetingView.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "client/session/Trace.h"
#include "client/ui/AppController.h"
#include "client/ui/Icons.h"

namespace ui {

namespace {

QString q(std::u16string_view s) { return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size())); }

constexpr int kIdRole = Qt::UserRole;

}  // namespace

CWebMeetingView::CWebMeetingView(QWidget* parent) : QWidget(parent) {
    membersLabel_ = new QLabel(this);
    members_ = new QListWidget(this);
    members_->setViewMode(QListView::ListMode);
    members_->setSelectionMode(QAbstractItemView::SingleSelection);
    members_->setIconSize(QSize(16, 16));
    members_->setSortingEnabled(true);
    members_->setUniformItemSizes(true);
    members_->setMinimumHeight(80);
    messagesLabel_ = new QLabel(this);
    messages_ = new MsgEditCtrl(this);
    name_ = new QLabel(this);
    QFont bold = name_->font();
    bold.setBold(true);
    name_->setFont(bold);
    input_ = new ChatInputBox(this);
    input_->setFixedHeight(input_->fontMetrics().lineSpacing() * 3 + 10);
    send_ = new QPushButton(this);
    send_->setDefault(false);
    send_->setAutoDefault(false);
    membersLabel_->setBuddy(members_);
    messagesLabel_->setBuddy(messages_);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(4);
    layout->addWidget(membersLabel_);
    layout->addWidget(members_, 2);
    layout->addSpacing(4);
    layout->addWidget(messagesLabel_);
    layout->addWidget(messages_, 5);
    layout->addSpacing(4);
    layout->addWidget(name_);
    auto* row = new QHBoxLayout;
    row->setSpacing(4);
    row->addWidget(input_, 1);
    row->addWidget(send_, 0, Qt::AlignBottom);
    layout->addLayout(row);

    connect(send_, &QPushButton::clicked, this, &CWebMeetingView::sendChatText);
    connect(input_, &ChatInputBox::sendRequested, this, &CWebMeetingView::sendChatText);
    retranslate();
}

void CWebMeetingView::retranslate() {
    membersLabel_->setText(tr("Members:"));
    messagesLabel_->setText(tr("Messages:"));
    send_->setText(tr("Send"));
}

void CWebMeetingView::bindController(AppController* controller) {
    controller_ = controller;
    name_->setText(q(controller->connection().identity().uname) + QStringLiteral(":"));
}

void CWebMeetingView::replaceMembers(std::span<const wire::ParticipantInfo> members) {
    members_->clear();
    for (const auto& m : members) {
        auto* item = new QListWidgetItem(memberIcon(), q(m.name));
        item->setData(kIdRole, q(m.id));
        members_->addItem(item);
    }
    traceMembers();
}

void CWebMeetingView::addMember(const wire::ParticipantInfo& member) {
    auto* item = new QListWidgetItem(memberIcon(), q(member.name));
    item->setData(kIdRole, q(member.id));
    members_->addItem(item);
    traceMembers();
}

void CWebMeetingView::removeMember(const wire::ParticipantInfo& member) {
    const QString id = q(member.id);
    for (int i = 0; i < members_->count(); ++i) {
        if (members_->item(i)->data(kIdRole).toString() == id) {
            delete members_->takeItem(i);
            break;
        }
    }
    traceMembers();
}

QStringList CWebMeetingView::memberNames() const {
    QStringList names;
    for (int i = 0; i < members_->count(); ++i) names << members_->item(i)->text();
    return names;
}

void CWebMeetingView::traceMembers() const {
    if (session::traceEnabled())
        session::trace("CWebMeetingView::members " + memberNames().join(QStringLiteral("|")).toStdString());
}

void CWebMeetingView::sendChatText() {
    const QString text = input_->takeText();
    if (text.isEmpty() || !controller_) return;
    controller_->sendOwnChat(text.toStdU16String());
}

}  // namespace ui
