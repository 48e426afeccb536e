// Plain containers of the main frame: CPanelView is the video column (the video display puts
// its tile container into it), CPanelStatic the "Shared Document" page (the sharing viewer
// puts its window into it). Whenever either is resized it makes its first child fill it;
// while it has no child it paints a short hint. User interface thread only.
#pragma once

#include <QString>
#include <QWidget>

namespace ui {

class CPanelView : public QWidget {
    Q_OBJECT
public:
    explicit CPanelView(QWidget* parent = nullptr);
    // Makes `child` the panel's content (owned by the panel); the previous one is deleted.
    void setContent(QWidget* child);
    QWidget* content() const;
    void setHint(const QString& hint);
    QString hint() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void childEvent(QChildEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void fillWithFirstChild();
    QString hint_;
    QString lastPainted_;
};

// The shared-screen page: the same container, with its own hint.
class CPanelStatic : public CPanelView {
    Q_OBJECT
public:
    explicit CPanelStatic(QWidget* parent = nullptr);
    // Who presents (empty: nobody); the hint says so until the viewer shows the screen.
    void setPresenter(const QString& name);

private:
    QString presenter_;
};

}  // namespace ui
