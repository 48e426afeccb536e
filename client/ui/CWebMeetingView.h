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

private:
    void traceMembers() const;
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
