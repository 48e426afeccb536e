// CMainFrame: the client's one window. Menu, toolbar (13 slots), status bar with the lock-key
// indicators, and a three-column splitter: the video panel (170 pixels while a video window
// is open, else hidden), the tab view with "My Document" and "Shared Document", and the main
// view (260 pixels) with members and chat. It turns commands into controller operations,
// keeps the commands' enabled and checked states, switches to viewer mode, and lays the
// columns out again on the posted pane-layout message (1225).
//
// User interface thread only, except postPaneLayout, which any thread may call.
//
// Later subsystems plug in here: the video display puts its tiles into videoPanel(), the
// sharing viewer its window into sharedScreenPanel(), the document engine works in
// documentView(); onCommand is the one place commands are routed.
#pragma once

#include <QEvent>
#include <QHash>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QPointer>
#include <QTimer>
#include <QToolBar>

#include "client/ui/CFlatSplitterWnd.h"
#include "client/ui/CPanelView.h"
#include "client/ui/CShareSpaceView.h"
#include "client/ui/CTabView.h"
#include "client/ui/CWebMeetingView.h"
#include "client/ui/Commands.h"

namespace ui {

class AppController;

class CMainFrame : public QMainWindow {
    Q_OBJECT
public:
    static constexpr int kMainViewWidth = 260;
    static constexpr int kVideoPanelWidth = 170;
    static constexpr int kMinColumnWidth = 10;
    static const QEvent::Type kPaneLayoutEvent;

    explicit CMainFrame(QWidget* parent = nullptr);
    ~CMainFrame() override;

    void setController(AppController* controller);
    AppController* controller() const { return controller_; }

    CWebMeetingView* mainView() const { return mainView_; }
    CTabView* tabView() const { return tabView_; }
    CShareSpaceView* documentView() const { return documentView_; }
    CPanelView* videoPanel() const { return videoPanel_; }
    CPanelStatic* sharedScreenPanel() const { return sharedScreen_; }
    CFlatSplitterWnd* splitter() const { return splitter_; }
    QToolBar* toolBar() const { return toolBar_; }
    QMenu* presentationMenu() const { return presentationMenu_; }
    QLabel* statusMessage() const { return message_; }
    // The action of a command number (Commands.h), or null.
    QAction* action(int command) const { return actions_.value(command); }

    // The role "viewer": no Presentation menu, no toolbar, no "My Document" page.
    void setViewerMode();
    bool viewerMode() const { return viewerMode_; }

    // The pane-layout message: posted, handled later on the user-interface thread.
    void postPaneLayout();
    QList<int> columnWidths() const { return splitter_->sizes(); }

    // Enabled and checked states from the controller's flags. A command whose subsystem is
    // missing stays disabled with a tooltip that says why (never a command that does nothing).
    void updateCommandStates();
    void onCommand(int command);
    // Why `command` cannot be used in this build; empty when it can.
    QString unavailableReason(int command) const;

    // The banner over the main view ("Reconnecting..."); empty hides it.
    void setBanner(const QString& text);
    QString banner() const;
    // Who presents (empty: nobody or this participant); the status bar says so.
    void setPresenterName(const QString& name);
    // The shared page's tab: "Shared Screen" while a desktop is shared, else "Shared Document"
    // (also when the presenter's stream cannot tell).
    void setSharedPageKind(bool desktop);
    // Input from a viewer reached this desktop (accepted) or was dropped; the status bar names
    // the viewer for a few seconds.
    void showRemoteInput(const QString& viewer, bool accepted);
    // Places the window from MARIVOLTE_GEOMETRY ("WIDTHxHEIGHT+X+Y", or "left" / "right" for
    // a half of the screen); false when unset or malformed (then it is shown maximised).
    bool applyGeometryFromEnvironment();

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    QAction* makeAction(int command, const QString& text, bool checkable = false);
    void createMenus();
    void createToolBar();
    void createStatusBar();
    void createPanes();
    void applyColumnRule();
    void relayoutForVideo();
    void updateIndicators();
    void openDocumentCommand(int command);
    void newDocumentCommand(int command);
    void focusPane(int step);  // F6 and Shift+F6

    AppController* controller_ = nullptr;
    QHash<int, QAction*> actions_;
    QMenu* presentationMenu_ = nullptr;
    QToolBar* toolBar_ = nullptr;
    QLabel* message_ = nullptr;
    QLabel* caps_ = nullptr;
    QLabel* num_ = nullptr;
    QLabel* scroll_ = nullptr;
    CFlatSplitterWnd* splitter_ = nullptr;
    CPanelView* videoPanel_ = nullptr;
    CTabView* tabView_ = nullptr;
    CShareSpaceView* documentView_ = nullptr;
    CPanelStatic* sharedScreen_ = nullptr;
    CWebMeetingView* mainView_ = nullptr;
    QTimer idle_;
    QLabel* banner_ = nullptr;
    QString presenterName_;
    QString remoteNote_;
    QTimer remoteNoteTimer_;
    bool viewerMode_ = false;
    bool closing_ = false;
};

}  // namespace ui
