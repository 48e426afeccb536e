#include "client/ui/ChatInputBox.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>

#include "client/ui/Commands.h"

namespace ui {

ChatInputBox::ChatInputBox(QWidget* parent) : QTextEdit(parent) {
    setAcceptRichText(false);
    setTabChangesFocus(true);
    setLineWrapMode(QTextEdit::WidgetWidth);
    connect(this, &QTextEdit::textChanged, this, [this] {
        // Pasting a long text: keep what fits, as the fixed buffer did.
        const QString t = toPlainText();
        if (t.size() <= kMaxChars) return;
        QSignalBlocker block(this);
        setPlainText(t.left(kMaxChars));
        moveCursor(QTextCursor::End);
    });
}

QString ChatInputBox::takeText() {
    QString text = toPlainText().left(kMaxChars);
    clear();
    text.replace(u'\n', QStringLiteral("\r\n"));
    if (text.size() > kMaxChars) {
        text.truncate(kMaxChars);
        if (text.endsWith(u'\r')) text.chop(1);  // never half a line end
    }
    return text;
}

void ChatInputBox::keyPressEvent(QKeyEvent* event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && !(event->modifiers() & Qt::ShiftModifier)) {
        emit sendRequested();
        clear();
        event->accept();
        return;
    }
    QTextEdit::keyPressEvent(event);
}

void ChatInputBox::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    const bool selection = textCursor().hasSelection();
    auto add = [&](const QString& text, int id, auto slot, bool enabled) {
        QAction* a = menu.addAction(text, this, slot);
        a->setData(id);
        a->setEnabled(enabled);
    };
    add(tr("&Undo"), ID_INPUT_UNDO, &QTextEdit::undo, document()->isUndoAvailable());
    menu.addSeparator();
    add(tr("Cu&t"), ID_INPUT_CUT, &QTextEdit::cut, selection);
    add(tr("&Copy"), ID_INPUT_COPY, &QTextEdit::copy, selection);
    add(tr("&Paste"), ID_INPUT_PASTE, &QTextEdit::paste, canPaste());
    menu.exec(event->globalPos());
}

}  // namespace ui
