// The chat input box: plain text; Enter asks to send (Shift+Enter starts a new line), the
// right button offers Undo, Cut, Copy and Paste, web addresses are underlined as they are
// typed and a click on one opens it. User interface thread only.
#pragma once

#include <QTextEdit>

namespace ui {

class ChatInputBox : public QTextEdit {
    Q_OBJECT
public:
    // The box holds at most this many UTF-16 code units (a buffer of 8192 bytes).
    static constexpr int kMaxChars = 4095;
    explicit ChatInputBox(QWidget* parent = nullptr);
    // The text with CR LF line ends, cut to kMaxChars, and the box emptied.
    QString takeText();
    // The web address under a point of the viewport, or an empty text.
    QString linkAt(const QPoint& pos) const;

signals:
    void sendRequested();
    void linkOpened(const QUrl& url);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
};

}  // namespace ui
