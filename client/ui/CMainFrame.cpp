#include "client/ui/CMainFrame.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QMenuBar>
#include <QStatusBar>

#include "client/session/Trace.h"
#include "client/ui/AppController.h"
#include "client/ui/CAboutDlg.h"
#include "client/ui/CWMOptionsDialog.h"
#include "client/ui/Icons.h"
#include "client/ui/LockKeys.h"

namespace ui {

const QEvent::Type CMainFrame::kPaneLayoutEvent = static_cast<QEvent::Type>(QEvent::User + kPaneLayoutMessage);

namespace {

// The class names of the document kinds, for the document engine.
QString documentKind(int command) {
    switch (command) {
    case ID_NEW_POWERPOINT: case ID_OPEN_POWERPOINT: return QStringLiteral("PowerPoint.Show");
    case ID_NEW_VISIO: case ID_OPEN_VISIO: return QStringLiteral("Visio.Drawing");
    case ID_NEW_WORD: case ID_OPEN_WORD: return QStringLiteral("Word.Document");
    case ID_NEW_EXCEL: case ID_OPEN_EXCEL: return QStringLiteral("Excel.sheet");
    case ID_NEW_GRAPH: return QStringLiteral("Excel.Chart");
    case ID_OPEN_GRAPH: return QStringLiteral("MSGraph.Chart");
    case ID_NEW_PAINTBRUSH: case ID_OPEN_PAINTBRUSH: return QStringLiteral("Paint.Picture");
    default: return {};
    }
}

}  // namespace

CMainFrame::CMainFrame(QWidget* parent) : QMainWindow(parent) {
    setWindowTitle(QStringLiteral("Marivolte Meeting"));
    setWindowIcon(applicationIcon());
    createPanes();
    createMenus();
    createToolBar();
    createStatusBar();
    connect(&idle_, &QTimer::timeout, this, [this] {
        updateCommandStates();
        updateIndicators();
    });
    idle_.start(250);
    resize(1024, 700);
}

CMainFrame::~CMainFrame() = default;

void CMainFrame::setController(AppController* controller) {
    controller_ = controller;
    mainView_->bindController(controller);
    updateCommandStates();
}

// ---- construction -----------------------------------------------------------------------

QAction* CMainFrame::makeAction(int command, const QString& text, bool checkable) {
    auto* a = new QAction(text, this);
    a->setData(command);
    a->setCheckable(checkable);
    const QIcon icon = commandIcon(command);
    if (!icon.isNull()) a->setIcon(icon);
    QString tip = text;
    a->setToolTip(tip.remove(u'&'));
    connect(a, &QAction::triggered, this, [this, command] { onCommand(command); });
    actions_.insert(command, a);
    return a;
}

void CMainFrame::createMenus() {
    QMenu* file = menuBar()->addMenu(tr("&File"));
    file->addAction(makeAction(ID_APP_EXIT, tr("E&xit")));

    presentationMenu_ = menuBar()->addMenu(tr("Presentation"));
    presentationMenu_->addAction(makeAction(ID_SEND_AUDIO, tr("Send Audio"), true));
    presentationMenu_->addAction(makeAction(ID_SEND_VIDEO, tr("Send Video"), true));
    presentationMenu_->addAction(makeAction(ID_SHARE_DESKTOP, tr("Share Desktop"), true));
    presentationMenu_->addAction(makeAction(ID_SHARE_DOCUMENT, tr("Share Document"), true));
    presentationMenu_->addSeparator();
    QMenu* create = presentationMenu_->addMenu(tr("New Document"));
    create->addAction(makeAction(ID_NEW_POWERPOINT, tr("New PowerPoint Slide Show")));
    create->addAction(makeAction(ID_NEW_VISIO, tr("New Visio Drawing")));
    create->addAction(makeAction(ID_NEW_WORD, tr("New Word Document")));
    create->addAction(makeAction(ID_NEW_EXCEL, tr("New Excel Sheet")));
    create->addAction(makeAction(ID_NEW_GRAPH, tr("New Graph Chart")));
    create->addAction(makeAction(ID_NEW_PAINTBRUSH, tr("New PaintBrush Image")));
    QMenu* open = presentationMenu_->addMenu(tr("Open Document"));
    open->addAction(makeAction(ID_OPEN_POWERPOINT, tr("Open Powerpoint Slide Show")));
    open->addAction(makeAction(ID_OPEN_VISIO, tr("Open Visio Drawing")));
    open->addAction(makeAction(ID_OPEN_WORD, tr("Open Word Document")));
    open->addAction(makeAction(ID_OPEN_EXCEL, tr("Open Excel Sheet")));
    open->addAction(makeAction(ID_OPEN_GRAPH, tr("Open Graph Chart")));
    open->addAction(makeAction(ID_OPEN_PAINTBRUSH, tr("Open PaintBrush Image")));
    presentationMenu_->addSeparator();
    presentationMenu_->addAction(makeAction(ID_CLOSE_DOCUMENT, tr("Close  Document")));

    QMenu* view = menuBar()->addMenu(tr("&View"));
    view->addAction(makeAction(ID_VIEW_TOOLBAR, tr("&Toolbar"), true));
    view->addAction(makeAction(ID_VIEW_STATUS_BAR, tr("&Status Bar"), true));
    action(ID_VIEW_TOOLBAR)->setChecked(true);
    action(ID_VIEW_STATUS_BAR)->setChecked(true);

    QMenu* tools = menuBar()->addMenu(tr("Tools"));
    tools->addAction(makeAction(ID_TOOLS_OPTIONS, tr("Options ...")));

    QMenu* help = menuBar()->addMenu(tr("&Help"));
    help->addAction(makeAction(ID_APP_ABOUT, tr("&About Marivolte Meeting...")));

    // F6 and Shift+F6 move between the panes, without a menu item.
    makeAction(ID_NEXT_PANE, tr("Next Pane"))->setShortcut(Qt::Key_F6);
    makeAction(ID_PREV_PANE, tr("Previous Pane"))->setShortcut(Qt::SHIFT | Qt::Key_F6);
    addAction(action(ID_NEXT_PANE));
    addAction(action(ID_PREV_PANE));

    for (QMenu* m : {file, presentationMenu_, view, tools, help})
        connect(m, &QMenu::aboutToShow, this, &CMainFrame::updateCommandStates);
}

void CMainFrame::createToolBar() {
    toolBar_ = new QToolBar(tr("Toolbar"), this);
    toolBar_->setObjectName(QStringLiteral("toolbar"));
    toolBar_->setIconSize(QSize(24, 24));
    toolBar_->setToolButtonStyle(Qt::ToolButtonIconOnly);
    toolBar_->setMovable(true);  // the band's gripper
    toolBar_->setFloatable(false);
    for (int command : std::initializer_list<int>{ID_SEND_AUDIO, ID_SEND_VIDEO, ID_SHARE_DESKTOP, ID_SHARE_DOCUMENT, 0, ID_OPEN_POWERPOINT,
                        ID_OPEN_VISIO, ID_OPEN_WORD, ID_OPEN_EXCEL, ID_OPEN_GRAPH, ID_OPEN_PAINTBRUSH, 0,
                        ID_CLOSE_DOCUMENT}) {
        if (command == 0) toolBar_->addSeparator();
        else toolBar_->addAction(action(command));
    }
    addToolBar(Qt::TopToolBarArea, toolBar_);
    connect(toolBar_, &QToolBar::visibilityChanged, this, [this](bool visible) {
        if (!viewerMode_) action(ID_VIEW_TOOLBAR)->setChecked(visible);
    });
}

void CMainFrame::createStatusBar() {
    message_ = new QLabel(tr("Ready"), this);
    statusBar()->addWidget(message_, 1);
    for (QLabel** slot : {&caps_, &num_, &scroll_}) {
        *slot = new QLabel(this);
        (*slot)->setAlignment(Qt::AlignCenter);
        (*slot)->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
        (*slot)->setMinimumWidth((*slot)->fontMetrics().horizontalAdvance(QStringLiteral("SCRL")) + 12);
        statusBar()->addPermanentWidget(*slot);
    }
    updateIndicators();
}

void CMainFrame::createPanes() {
    splitter_ = new CFlatSplitterWnd(this);
    videoPanel_ = new CPanelView;
    videoPanel_->setBackgroundRole(QPalette::Dark);
    tabView_ = new CTabView;
    documentView_ = new CShareSpaceView;
    sharedScreen_ = new CPanelStatic;
    mainView_ = new CWebMeetingView;
    splitter_->addPane(videoPanel_);
    splitter_->addPane(tabView_);
    splitter_->addPane(mainView_);
    splitter_->setCollapsible(0, true);  // the video column is hidden while no video is shown
    splitter_->setStretchFactor(1, 1);
    tabView_->addPage(documentView_, tr("My Document"));
    tabView_->addPage(sharedScreen_, tr("Shared Document"));
    setCentralWidget(splitter_);
    connect(documentView_, &CShareSpaceView::statusMessage, this,
            [this](const QString& text) { statusBar()->showMessage(text, 15000); });
    connect(splitter_, &CFlatSplitterWnd::resized, this, &CMainFrame::applyColumnRule);
}

// ---- layout -----------------------------------------------------------------------------

void CMainFrame::applyColumnRule() {
    const int available = splitter_->width() - 2 * splitter_->handleWidth();
    if (available <= 0) return;
    const int video = controller_ && controller_->videoWindowCount() > 0 ? kVideoPanelWidth : 0;
    const int middle = std::max(kMinColumnWidth, available - video - kMainViewWidth);
    splitter_->setSizes({video, middle, kMainViewWidth});
}

void CMainFrame::postPaneLayout() {
    QCoreApplication::postEvent(this, new QEvent(kPaneLayoutEvent));
}

void CMainFrame::relayoutForVideo() {
    QList<int> sizes = splitter_->sizes();
    if (sizes.size() != 3) return;
    const bool videoShown = controller_ && controller_->videoWindowCount() > 0;
    if (!videoShown && sizes[0] > 0) {
        sizes[1] += sizes[0];
        sizes[0] = 0;
    } else if (videoShown && sizes[0] == 0) {
        sizes[0] = kVideoPanelWidth;
        sizes[1] = std::max(kMinColumnWidth, sizes[1] - kVideoPanelWidth);
    } else {
        return;
    }
    splitter_->setSizes(sizes);
}

bool CMainFrame::event(QEvent* event) {
    if (event->type() == kPaneLayoutEvent) {
        relayoutForVideo();
        return true;
    }
    return QMainWindow::event(event);
}

// ---- states -----------------------------------------------------------------------------

void CMainFrame::updateCommandStates() {
    if (!controller_) return;
    action(ID_SEND_AUDIO)->setChecked(controller_->sendingAudio());
    action(ID_SEND_VIDEO)->setChecked(controller_->sendingVideo());
    action(ID_SHARE_DESKTOP)->setEnabled(controller_->canShareDesktop());
    action(ID_SHARE_DESKTOP)->setChecked(controller_->presentingDesktop());
    // Sharing a document needs one open; ending a share never does.
    action(ID_SHARE_DOCUMENT)->setEnabled(controller_->canShareDocument() &&
                                          (documentView_->hasOpenDocument() || controller_->presentingDocument()));
    action(ID_SHARE_DOCUMENT)->setChecked(controller_->presentingDocument());
    action(ID_CLOSE_DOCUMENT)->setEnabled(documentView_->hasOpenDocument());
    // The status bar's message pane says what this participant is sending.
    const QString message = controller_->presentingDesktop()    ? tr("You are sharing your desktop.")
                            : controller_->presentingDocument() ? tr("You are sharing a document.")
                                                                : tr("Ready");
    if (message_->text() != message) message_->setText(message);
}

void CMainFrame::updateIndicators() {
    const LockKeyState keys = lockKeyState();
    // As the classic status bar: an indicator shows its name only while its key is on.
    caps_->setText(keys.caps ? tr("CAP") : QString());
    num_->setText(keys.num ? tr("NUM") : QString());
    scroll_->setText(keys.scroll ? tr("SCRL") : QString());
}

void CMainFrame::setViewerMode() {
    if (viewerMode_) return;
    viewerMode_ = true;
    menuBar()->removeAction(presentationMenu_->menuAction());
    removeToolBar(toolBar_);
    toolBar_->hide();
    action(ID_VIEW_TOOLBAR)->setChecked(false);
    action(ID_VIEW_TOOLBAR)->setEnabled(false);
    if (tabView_->currentWidget() == documentView_) tabView_->setCurrentWidget(sharedScreen_);
    tabView_->removePage(documentView_);
    menuBar()->update();
    session::trace("CMainFrame::setViewerMode");
}

// ---- commands ---------------------------------------------------------------------------

void CMainFrame::onCommand(int command) {
    switch (command) {
    case ID_APP_EXIT:
        if (controller_) {
            controller_->stopSession();
            controller_->requestQuit();
        }
        break;
    case ID_SEND_AUDIO:
        if (controller_) controller_->toggleSendAudio();
        break;
    case ID_SEND_VIDEO:
        if (controller_) controller_->toggleSendVideo();
        break;
    case ID_SHARE_DESKTOP:
        if (!controller_) break;
        if (controller_->presentingDesktop()) controller_->endDesktopSharing();
        else controller_->requestDesktopSharing();
        break;
    case ID_SHARE_DOCUMENT:
        if (!controller_) break;
        if (controller_->presentingDocument()) controller_->endDocumentSharing();
        else controller_->requestDocumentSharing();
        break;
    case ID_NEW_POWERPOINT: case ID_NEW_VISIO: case ID_NEW_WORD:
    case ID_NEW_EXCEL: case ID_NEW_GRAPH: case ID_NEW_PAINTBRUSH:
        newDocumentCommand(command);
        break;
    case ID_OPEN_POWERPOINT: case ID_OPEN_VISIO: case ID_OPEN_WORD:
    case ID_OPEN_EXCEL: case ID_OPEN_GRAPH: case ID_OPEN_PAINTBRUSH:
        openDocumentCommand(command);
        break;
    case ID_CLOSE_DOCUMENT: documentView_->closeDocument(); break;
    case ID_VIEW_TOOLBAR:
        if (!viewerMode_) toolBar_->setVisible(action(ID_VIEW_TOOLBAR)->isChecked());
        break;
    case ID_VIEW_STATUS_BAR: statusBar()->setVisible(action(ID_VIEW_STATUS_BAR)->isChecked()); break;
    case ID_TOOLS_OPTIONS: runOptionsCommand(controller_, this); break;
    case ID_NEXT_PANE: focusPane(1); break;
    case ID_PREV_PANE: focusPane(-1); break;
    case ID_APP_ABOUT: {
        CAboutDlg about(this);
        about.exec();
        break;
    }
    default: break;
    }
    updateCommandStates();
}

void CMainFrame::newDocumentCommand(int command) { documentView_->newDocument(documentKind(command)); }

void CMainFrame::openDocumentCommand(int command) { documentView_->chooseDocument(documentKind(command)); }

void CMainFrame::focusPane(int step) {
    // The panes that take the keyboard: the tab view (its tabs) and the main view (its input box).
    QWidget* const panes[] = {tabView_, mainView_};
    QWidget* const targets[] = {tabView_->tabBar(), mainView_->inputBox()};
    constexpr int n = 2;
    QWidget* focused = QApplication::focusWidget();
    int current = n - 1;
    for (int i = 0; i < n; ++i)
        if (focused && (panes[i] == focused || panes[i]->isAncestorOf(focused))) current = i;
    const int next = ((current + step) % n + n) % n;
    targets[next]->setFocus(Qt::ShortcutFocusReason);
}

void CMainFrame::closeEvent(QCloseEvent* event) {
    if (!closing_) {
        closing_ = true;
        documentView_->closeDocument();
        if (controller_) {
            controller_->endDocumentSharing();  // queues the end of presenting first
            controller_->stopSession();
            controller_->requestQuit();
        }
    }
    event->accept();
}

}  // namespace ui
