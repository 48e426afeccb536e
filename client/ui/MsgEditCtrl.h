// The messages pane: chat lines as "name: text" in four character formats (plain, bold blue
// name, black own text, blue text of others), web addresses turned into links that open with
// the desktop's opener, the last line kept in view. User interface thread only.
#pragma once

#include <QTextBrowser>
#include <QTextCharFormat>

namespace ui {

class MsgEditCtrl : public QTextBrowser {
    Q_OBJECT
public:
    explicit MsgEditCtrl(QWidget* parent = nullptr);
    // Appends one line; an empty text adds nothing. CR LF in the text become line breaks.
    void appendLine(const QString& name, const QString& text, bool own);
    // A divider line ("--- text ---"), after which the lines of a new join follow.
    void appendDivider(const QString& text);
    int lineCount() const { return lines_; }
    // The pane keeps the latest lines only, so a long or flooded meeting cannot grow the
    // client's memory without bound.
    static constexpr int kMaxLines = 5000;
    void setMaximumLines(int lines) { document()->setMaximumBlockCount(lines); }
    void retranslate();

    const QTextCharFormat& nameFormat() const { return name_; }
    const QTextCharFormat& ownFormat() const { return own_; }
    const QTextCharFormat& othersFormat() const { return others_; }

signals:
    void linkOpened(const QUrl& url);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void openLink(const QUrl& url);
    QTextCharFormat plain_, name_, own_, others_;
    int lines_ = 0;
};

// Splits `text` into pieces; each piece that is a web address carries the address to open.
struct TextPiece {
    QString text;
    QString href;  // empty: plain text
};
QList<TextPiece> splitLinks(const QString& text);

}  // namespace ui
