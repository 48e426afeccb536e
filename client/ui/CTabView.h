// The middle column: a tab control whose pages are child windows ("My Document" and "Shared
// Document"). Selecting a page remembers which child of the old page had the focus and
// gives the new page its remembered focus back. User interface thread only.
#pragma once

#include <QHash>
#include <QPointer>
#include <QTabWidget>

namespace ui {

class CTabView : public QTabWidget {
    Q_OBJECT
public:
    explicit CTabView(QWidget* parent = nullptr);
    // Appends a page; returns its index.
    int addPage(QWidget* page, const QString& title);
    // Removes the page (not deleting it); when it was current, the next page is selected.
    void removePage(QWidget* page);
    // Selects page `index`; an index that does not exist changes nothing.
    void selectPage(int index);

private:
    void onCurrentChanged(int index);
    QPointer<QWidget> current_;
    QHash<QWidget*, QPointer<QWidget>> focus_;
};

}  // namespace ui
