// The right-hand column: the members list, the messages pane, the name label, the input box
// and the Send button. It sends chat through the controller and shows what the controller
// reports. User interface thread only.
#pragma once

#include <span>

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QWidget>

#include "client/ui/ChatInputBox.h"
#include "client/ui/MsgEditCtrl.h"
#include "wire/ControlMessages.h"

namespace ui {

class AppController;

class CWebMeetingView : public QWidget {
    Q_OBJECT
public:
    explicit CWebMeetingView(QWidget* parent = nullptr);
    void retranslate();
    // Binds the view to the controller; the name label shows the own name and ":".
    void bindController(AppController* controller);
    // The own name (shortened with an ellipsis when it does not fit above the input box).
    void setOwnName(const QString& name);
    // The own tunnel id: that row says "(you)".
    void setOwnId(const QString& id);
    // The presenter's participant number (0: another presents nobody); `selfPresenting`
    // marks the own row. The presenter's row gets the presenter icon and a tooltip.
    void markPresenter(uint16_t number, bool selfPresenting);
    // The row of the participant with this tunnel id, or null.
    QListWidgetItem* memberItem(const QString& id) const;

    // The members list: one item per participant (two people of one name are two items),
    // sorted by name; each item carries the participant's tunnel id.
    void replaceMembers(std::span<const wire::ParticipantInfo> members);
    void addMember(const wire::ParticipantInfo& member);
    void removeMember(const wire::ParticipantInfo& member);
    QStringList memberNames() const;

    // Send button and Enter: the input box's text goes out as a chat line.
    void sendChatText();

    QListWidget* membersList() const { return members_; }
    MsgEditCtrl* messagesPane() const { return messages_; }
    ChatInputBox* inputBox() const { return input_; }
    QPushButton* sendButton() const { return send_; }
    QLabel* nameLabel() const { return name_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void traceMembers() const;
    QListWidgetItem* makeItem(const wire::ParticipantInfo& member);
    void decorate(QListWidgetItem* item) const;
    void decorateAll();
    void showOwnName();
    QString ownName_;
    QString ownId_;
    uint16_t presenter_ = 0;
    bool selfPresenting_ = false;
    AppController* controller_ = nullptr;
    QLabel* membersLabel_;
    QListWidget* members_;
    QLabel* messagesLabel_;
    MsgEditCtrl* messages_;
    QLabel* name_;
    ChatInputBox* input_;
    QPushButton* send_;
};

}  // namespace ui
