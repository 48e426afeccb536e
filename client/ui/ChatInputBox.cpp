/*
 * A plain-text chat input that recognises links. LinkHighlighter underlines the link pieces found
 * by splitLinks. linkAt uses the same split to find the link under a point, which mousePressEvent
 * opens and mouseMoveEvent uses to choose the cursor shape. Enter without Shift emits
 * sendRequested so the view can take the text. The length is held to kMaxChars on every change and
 * again in takeText.
 */
#include "client/ui/ChatInputBox.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QKeyEvent>
#include <QMenu>
#include <QSyntaxHighlighter>
#include <QTextBlock>

#include "client/ui/Commands.h"
#include "client/ui/MsgEditCtrl.h"

namespace ui {

namespace {

// Underlines web addresses while they are typed.
class LinkHighlighter : public QSyntaxHighlighter {
public:
    using QSyntaxHighlighter::QSyntaxHighlighter;

protected:
    void highlightBlock(const QString& text) override {
        QTextCharFormat link;
        link.setFontUnderline(true);
        link.setForeground(QColor(0x0b, 0x57, 0xd0));
        qsizetype pos = 0;
        for (const TextPiece& piece : splitLinks(text)) {
            // Pieces are taken in order and their lengths summed to give each piece's start; e.g.
            // a piece "see " followed by a 10-character link formats positions 4 to 13.
            if (!piece.href.isEmpty()) setFormat(static_cast<int>(pos), static_cast<int>(piece.text.size()), link);
            pos += piece.text.size();
        }
    }
};

}  // namespace

ChatInputBox::ChatInputBox(QWidget* parent) : QTextEdit(parent) {
    setAcceptRichText(false);
    setTabChangesFocus(true);
    setLineWrapMode(QTextEdit::WidgetWidth);
    // Parented to the document, the highlighter lives as long as the document does.
    new LinkHighlighter(document());
    // Tracking lets mouseMoveEvent arrive without a button held, so the cursor shape follows
    // links.
    viewport()->setMouseTracking(true);
    connect(this, &QTextEdit::textChanged, this, [this] {
        // Pasting a long text: keep what fits, as the fixed buffer did.
        const QString t = toPlainText();
        if (t.size() <= kMaxChars) return;
        // The blocker keeps setPlainText from re-entering this slot.
        QSignalBlocker block(this);
        setPlainText(t.left(kMaxChars));
        moveCursor(QTextCursor::End);
    });
}

QString ChatInputBox::takeText() {
    QString text = toPlainText().left(kMaxChars);
    clear();
    text.replace(u'\n', QStringLiteral("\r\n"));
    // Each newline becomes two characters, so a full box with line breaks can exceed kMaxChars
    // again. If the cut then falls between \r and \n, the lone \r is dropped and the result is one
    // character short of the limit.
    if (text.size() > kMaxChars) {
        text.truncate(kMaxChars);
        if (text.endsWith(u'\r')) text.chop(1);  // never half a line end
    }
    return text;
}

QString ChatInputBox::linkAt(const QPoint& pos) const {
    const QTextCursor c = cursorForPosition(pos);
    const QTextBlock block = c.block();
    // The character under the point, not the gap after the last one.
    if (!cursorRect(c).adjusted(-8, 0, 8, 0).contains(pos)) return {};
    const int at = c.positionInBlock();
    qsizetype start = 0;
    for (const TextPiece& piece : splitLinks(block.text())) {
        const qsizetype end = start + piece.text.size();
        // The caret position must fall within [start, end) of a link piece.
        if (!piece.href.isEmpty() && at >= start && at < end) return piece.href;
        start = end;
    }
    return {};
}

void ChatInputBox::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        const QString href = linkAt(event->position().toPoint());
        if (!href.isEmpty()) {
            // The press (and its release) open the link and do not move the caret.
            QApplication::setOverrideCursor(Qt::WaitCursor);
            QDesktopServices::openUrl(QUrl(href));
            QApplication::restoreOverrideCursor();
            emit linkOpened(QUrl(href));
            // Returning without the base class keeps the caret and selection where they were.
            event->accept();
            return;
        }
    }
    QTextEdit::mousePressEvent(event);
}

void ChatInputBox::mouseMoveEvent(QMouseEvent* event) {
    viewport()->setCursor(linkAt(event->position().toPoint()).isEmpty() ? Qt::IBeamCursor : Qt::PointingHandCursor);
    QTextEdit::mouseMoveEvent(event);
}

void ChatInputBox::keyPressEvent(QKeyEvent* event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // Shift+Enter falls through to QTextEdit, which inserts a line break.
    if (enter && !(event->modifiers() & Qt::ShiftModifier)) {
        emit sendRequested();
        // In the same thread the connected slots run before emit returns, so the view has taken
        // the text first; clear also empties the box when nothing is connected.
        clear();
        event->accept();
        return;
    }
    QTextEdit::keyPressEvent(event);
}

void ChatInputBox::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    const bool selection = textCursor().hasSelection();
    // Each action carries its command id in its data and is enabled according to the editor's
    // current state.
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
