/*
 * Keeps the members list in step with participant reports and sends chat. Each item stores a
 * tunnel id, a name and a participant number in custom data roles. decorate derives each row's
 * text, icon and tooltip from those values and from the view's own id and presenter state, which
 * is why setOwnId and markPresenter redecorate every row. Chat text is taken from the input box
 * and passed to the bound controller; before bindController nothing is sent.
 */
#include "client/ui/CWebMeetingView.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "client/session/Trace.h"
#include "client/ui/AppController.h"
#include "client/ui/Icons.h"

namespace ui {

namespace {

// The explicit length means no terminator is needed and embedded nulls are kept.
QString q(std::u16string_view s) { return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size())); }

// Roles from Qt::UserRole upward do not collide with Qt's display, icon or tooltip roles.
constexpr int kIdRole = Qt::UserRole;
constexpr int kNameRole = Qt::UserRole + 1;
constexpr int kNumberRole = Qt::UserRole + 2;

}  // namespace

CWebMeetingView::CWebMeetingView(QWidget* parent) : QWidget(parent) {
    membersLabel_ = new QLabel(this);
    members_ = new QListWidget(this);
    members_->setViewMode(QListView::ListMode);
    members_->setSelectionMode(QAbstractItemView::SingleSelection);
    members_->setIconSize(QSize(16, 16));
    // Sorting uses the display text, which is the decorated text (for example the name plus
    // "(you)"), so a row can move when decorate changes it.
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
    // Three text lines plus 10 px for the frame and margins.
    input_->setFixedHeight(input_->fontMetrics().lineSpacing() * 3 + 10);
    send_ = new QPushButton(this);
    // Neither default nor auto-default, so Enter is left to the input box's sendRequested.
    send_->setDefault(false);
    send_->setAutoDefault(false);
    membersLabel_->setBuddy(members_);
    messagesLabel_->setBuddy(messages_);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(4);
    layout->addWidget(membersLabel_);
    // The stretch factors 2 and 5 give the messages pane five sevenths of the spare height.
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
    setOwnName(q(controller->connection().identity().uname));
}

void CWebMeetingView::setOwnName(const QString& name) {
    ownName_ = name;
    showOwnName();
}

void CWebMeetingView::showOwnName() {
    const QString full = ownName_ + QStringLiteral(":");
    // Leaves 16 px for margins with a 20 px floor; e.g. a width of 200 gives 184 px, and a longer
    // name loses its middle to an ellipsis.
    const int room = std::max(20, width() - 16);
    name_->setText(name_->fontMetrics().elidedText(full, Qt::ElideMiddle, room));
    // The tooltip carries the full name only when the label had to shorten it.
    name_->setToolTip(name_->text() == full ? QString() : full);
}

void CWebMeetingView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The available width changed, so the name is fitted again.
    showOwnName();
}

void CWebMeetingView::setOwnId(const QString& id) {
    ownId_ = id;
    decorateAll();
}

void CWebMeetingView::markPresenter(uint16_t number, bool selfPresenting) {
    presenter_ = number;
    selfPresenting_ = selfPresenting;
    decorateAll();
}

QListWidgetItem* CWebMeetingView::memberItem(const QString& id) const {
    for (int i = 0; i < members_->count(); ++i)
        if (members_->item(i)->data(kIdRole).toString() == id) return members_->item(i);
    return nullptr;
}

QListWidgetItem* CWebMeetingView::makeItem(const wire::ParticipantInfo& m) {
    auto* item = new QListWidgetItem;
    item->setData(kIdRole, q(m.id));
    item->setData(kNameRole, q(m.name));
    // A tmpid that is not a number gives 0, which never matches a presenter because 0 means
    // nobody.
    item->setData(kNumberRole, q(m.tmpid).toInt());
    decorate(item);
    return item;
}

void CWebMeetingView::decorate(QListWidgetItem* item) const {
    // An empty own id matches no row, not even a row whose id is empty.
    const bool own = !ownId_.isEmpty() && item->data(kIdRole).toString() == ownId_;
    const int number = item->data(kNumberRole).toInt();
    // The own row follows selfPresenting_ alone; any other row needs a nonzero presenter_ equal to
    // its number. E.g. with presenter_ 3, the row numbered 3 gets the presenter icon.
    const bool presenting = own ? selfPresenting_ : (presenter_ != 0 && number == presenter_);
    QString text = item->data(kNameRole).toString();
    // A blank name would be an empty row; show that someone is there.
    if (text.trimmed().isEmpty()) text = tr("(no name)");
    if (own) text += QStringLiteral(" ") + tr("(you)");
    // The text is set only when it differs, so an unchanged row is not touched.
    if (item->text() != text) item->setText(text);
    item->setIcon(presenting ? presenterIcon() : memberIcon());
    item->setToolTip(presenting ? (own ? tr("You are presenting") : tr("Presenting")) : QString());
}

void CWebMeetingView::decorateAll() {
    for (int i = 0; i < members_->count(); ++i) decorate(members_->item(i));
}

void CWebMeetingView::replaceMembers(std::span<const wire::ParticipantInfo> members) {
    // clear deletes every item; ownId_ and the presenter state survive, so the new rows are
    // decorated with them.
    members_->clear();
    for (const auto& m : members) members_->addItem(makeItem(m));
    traceMembers();
}

void CWebMeetingView::addMember(const wire::ParticipantInfo& member) {
    // No check is made for an existing row with the same id, so repeated reports give repeated
    // rows.
    members_->addItem(makeItem(member));
    traceMembers();
}

void CWebMeetingView::removeMember(const wire::ParticipantInfo& member) {
    const QString id = q(member.id);
    for (int i = 0; i < members_->count(); ++i) {
        if (members_->item(i)->data(kIdRole).toString() == id) {
            // Only the first row with the id is removed, and its item is deleted.
            delete members_->takeItem(i);
            break;
        }
    }
    traceMembers();
}

QStringList CWebMeetingView::memberNames() const {
    QStringList names;
    for (int i = 0; i < members_->count(); ++i) names << members_->item(i)->data(kNameRole).toString();
    return names;
}

void CWebMeetingView::traceMembers() const {
    // Testing first avoids joining the names when tracing is off.
    if (session::traceEnabled())
        session::trace("CWebMeetingView::members " + memberNames().join(QStringLiteral("|")).toStdString());
}

void CWebMeetingView::sendChatText() {
    // takeText empties the box even when nothing can be sent; empty text or no controller sends
    // nothing.
    const QString text = input_->takeText();
    if (text.isEmpty() || !controller_) return;
    controller_->sendOwnChat(text.toStdU16String());
}

}  // namespace ui
