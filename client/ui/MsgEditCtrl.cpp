/*
 * Fills the messages pane. splitLinks cuts a chat text into plain pieces and address pieces, and
 * appendLine writes the name and then each piece into a new block at the end of the document, in
 * the pane's character formats, with address pieces as anchors. A click on an anchor reaches
 * openLink through anchorClicked; openLink hands the address to QDesktopServices and then emits
 * linkOpened. appendLine and appendDivider both count into lines_ and scroll to the bottom, and
 * resizeEvent keeps the bottom in view if it was already there. The document's maximum block count
 * drops the oldest blocks once the limit is reached.
 */
#include "client/ui/MsgEditCtrl.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QMenu>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTextBlock>

#include "client/session/Trace.h"
#include "client/ui/Commands.h"

namespace ui {

QList<TextPiece> splitLinks(const QString& text) {
    // Schemes a person writes in a chat, and bare "www." names.
    static const QRegularExpression url(
        QStringLiteral(R"((?:(?:https?|ftp)://|mailto:|www\.)[^\s<>"'`{}|\\^]+)"),
        QRegularExpression::CaseInsensitiveOption);
    QList<TextPiece> pieces;
    qsizetype pos = 0;
    auto it = url.globalMatch(text);
    while (it.hasNext()) {
        const auto m = it.next();
        QString link = m.captured();
        // Sentence punctuation after an address is not part of it; a closing bracket only
        // when the address holds no opening one.
        while (!link.isEmpty()) {
            const QChar last = link.back();
            if (QStringLiteral(".,;:!?").contains(last) ||
                (last == u')' && link.count(u'(') < link.count(u')')))
                link.chop(1);
            else
                break;
        }
        const qsizetype schemeEnd = link.indexOf(u':');
        const bool bare = link.startsWith(QStringLiteral("www."), Qt::CaseInsensitive);
        // "http://" alone (nothing after the scheme) is no address.
        if (link.size() <= (bare ? 4 : schemeEnd + 3) && !link.startsWith(QStringLiteral("mailto:"), Qt::CaseInsensitive))
            continue;
        if (m.capturedStart() > pos) pieces.push_back({text.mid(pos, m.capturedStart() - pos), {}});
        pieces.push_back({link, bare ? QStringLiteral("http://") + link : link});
        pos = m.capturedStart() + link.size();
    }
    if (pos < text.size()) pieces.push_back({text.mid(pos), {}});
    return pieces;
}

// A read-only browser that never follows links itself: setOpenLinks(false) keeps a click from
// replacing the document, and the click reaches openLink through anchorClicked instead. Undo is
// off because the text is never edited by the user.
MsgEditCtrl::MsgEditCtrl(QWidget* parent) : QTextBrowser(parent) {
    setReadOnly(true);
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setUndoRedoEnabled(false);
    // Text can be selected with the mouse or the keyboard, and links can be clicked with the
    // mouse; links cannot be reached by Tab.
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard | Qt::LinksAccessibleByMouse);
    document()->setDocumentMargin(4);
    setMaximumLines(kMaxLines);

    QFont arial(QStringLiteral("Arial"));
    arial.setPointSize(9);
    arial.setStyleHint(QFont::SansSerif);
    document()->setDefaultFont(arial);
    // All four formats share the font and start black. Afterwards the name and others' text turn
    // blue and the name turns bold; own_ and plain_ stay black.
    for (QTextCharFormat* f : {&plain_, &name_, &own_, &others_}) {
        f->setFont(arial);
        f->setForeground(Qt::black);
    }
    name_.setFontWeight(QFont::Bold);
    name_.setForeground(QColor(0, 0, 255));
    others_.setForeground(QColor(0, 0, 255));
    connect(this, &QTextBrowser::anchorClicked, this, &MsgEditCtrl::openLink);
}

void MsgEditCtrl::retranslate() {}

// Writes the name in name_ followed by ": ", then each piece of the text in own_ or others_. Link
// pieces get a copy of that format marked as an anchor with the href, underlined and recoloured.
// Afterwards the cursor and the scroll bar move to the end.
void MsgEditCtrl::appendLine(const QString& name, const QString& text, bool own) {
    if (text.isEmpty()) return;
    // Kept so the focus can be handed back afterwards: a line that arrives while the user types in
    // another widget leaves the focus in that widget.
    QWidget* focus = QApplication::focusWidget();
    QTextCursor c(document());
    c.movePosition(QTextCursor::End);
    // A new block is added only after existing content. The first line goes into the document's
    // initial empty block, so the pane does not start with a blank line.
    if (!document()->isEmpty()) c.insertBlock(QTextBlockFormat(), plain_);
    c.insertText(name + QStringLiteral(": "), name_);
    QString body = text;
    // CR LF is replaced first and a lone CR second, so "a\r\nb" gives one break, not two.
    // insertText then turns each \n into a new block.
    body.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
    const QTextCharFormat& textFormat = own ? own_ : others_;
    for (const TextPiece& piece : splitLinks(body)) {
        if (piece.href.isEmpty()) {
            c.insertText(piece.text, textFormat);
        } else {
            QTextCharFormat link = textFormat;
            link.setAnchor(true);
            link.setAnchorHref(piece.href);
            link.setFontUnderline(true);
            link.setForeground(QColor(0x0b, 0x57, 0xd0));
            c.insertText(piece.text, link);
        }
    }
    // Goes up by one per appended message or divider, however many blocks it makes. The count is
    // not lowered when the block limit drops old blocks.
    ++lines_;
    c.movePosition(QTextCursor::End);
    setTextCursor(c);
    ensureCursorVisible();
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    if (focus && focus != this) focus->setFocus();
    // The trace text is built only when tracing is on. Its line breaks are written as \n so each
    // trace entry stays on one line.
    if (session::traceEnabled()) {
        QString line = name + QStringLiteral(": ") + body;
        session::trace("MsgEditCtrl::appendLine " + line.replace(u'\n', QStringLiteral("\\n")).toStdString());
    }
}

// Adds centred grey text between runs of three em dashes as a block of its own. It counts in
// lines_ like a message.
void MsgEditCtrl::appendDivider(const QString& text) {
    QTextCursor c(document());
    c.movePosition(QTextCursor::End);
    QTextBlockFormat centred;
    centred.setAlignment(Qt::AlignHCenter);
    // On an empty document the initial block is centred in place instead of adding a block.
    if (!document()->isEmpty()) c.insertBlock(centred, plain_);
    else c.setBlockFormat(centred);
    QTextCharFormat grey = plain_;
    grey.setForeground(QColor(0x80, 0x80, 0x80));
    c.insertText(QStringLiteral("\u2014\u2014\u2014 ") + text + QStringLiteral(" \u2014\u2014\u2014"), grey);
    ++lines_;
    c.movePosition(QTextCursor::End);
    setTextCursor(c);
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    // lines_ - 1 is the number of lines that came before this divider.
    session::trace("MsgEditCtrl::appendDivider " + text.toStdString() + " after " + std::to_string(lines_ - 1) + " lines");
}

// The wait cursor stays up for the length of the QDesktopServices::openUrl call. linkOpened is
// emitted whatever openUrl returned.
void MsgEditCtrl::openLink(const QUrl& url) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    QDesktopServices::openUrl(url);
    QApplication::restoreOverrideCursor();
    emit linkOpened(url);
}

// A menu with a single Copy action, tagged with the ID_MSG_COPY command and enabled only while
// text is selected. exec blocks until the menu closes, and the menu is destroyed when the function
// returns.
void MsgEditCtrl::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    QAction* copy = menu.addAction(tr("&Copy"), this, &QTextEdit::copy);
    copy->setData(ID_MSG_COPY);
    copy->setEnabled(textCursor().hasSelection());
    menu.exec(event->globalPos());
}

void MsgEditCtrl::resizeEvent(QResizeEvent* event) {
    // Keep the last line in view when the pane changes height, as long as it was in view.
    QScrollBar* bar = verticalScrollBar();
    // Read before the base class resizes, because the resize changes the scroll bar's range. A
    // view the user had scrolled up stays where it is.
    const bool atEnd = bar->value() >= bar->maximum();
    QTextBrowser::resizeEvent(event);
    if (atEnd) bar->setValue(bar->maximum());
}

}  // namespace ui
