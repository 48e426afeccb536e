/*
 * Builds and drives the main window. Its layout is a banner above a three-column splitter (video
 * panel, tab view with "My Document" and the shared page, main view), plus menus, a toolbar and a
 * status bar with lock-key indicators. Every action is made by makeAction, keyed by its command
 * number, and routed through onCommand. Enablement and check marks are refreshed by a 250 ms
 * timer, before a menu opens, and after each command. Each refresh combines the controller's state
 * with unavailableReason. Controller commands do nothing until setController is called.
 */
#include "client/ui/CMainFrame.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QMenuBar>
#include <QRegularExpression>
#include <QScreen>
#include <QStatusBar>
#include <QVBoxLayout>

#include "client/session/Trace.h"
#include "client/ui/AppController.h"
#include "client/ui/CAboutDlg.h"
#include "client/ui/CWMOptionsDialog.h"
#include "client/ui/Icons.h"
#include "client/ui/LockKeys.h"

namespace ui {

// The event type that postPaneLayout posts. event() handles it with relayoutForVideo, so the split
// changes from the event loop rather than inside the caller.
const QEvent::Type CMainFrame::kPaneLayoutEvent = static_cast<QEvent::Type>(QEvent::User + kPaneLayoutMessage);

namespace {

// The class names of the document kinds, for the document engine.
QString documentKind(int command) {
    // New and Open of a kind share a class name, except graphs: a new graph is "Excel.Chart" and
    // an opened one "MSGraph.Chart". Any other command gives an empty string.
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
    // Panes come first because unavailableReason and updateCommandStates read documentView_.
    createPanes();
    createMenus();
    createToolBar();
    createStatusBar();
    // The timer keeps enablement and the lock-key indicators current without a signal for each
    // change.
    connect(&idle_, &QTimer::timeout, this, [this] {
        updateCommandStates();
        updateIndicators();
    });
    idle_.start(250);
    // Single-shot: the remote-control note clears once, 4 seconds after showRemoteInput last
    // started the timer.
    remoteNoteTimer_.setSingleShot(true);
    connect(&remoteNoteTimer_, &QTimer::timeout, this, [this] {
        remoteNote_.clear();
        updateCommandStates();
    });
    resize(1024, 700);
}

CMainFrame::~CMainFrame() = default;

void CMainFrame::setController(AppController* controller) {
    controller_ = controller;
    // The main view gets the same controller. The states are refreshed at once instead of waiting
    // up to 250 ms for the timer.
    mainView_->bindController(controller);
    updateCommandStates();
}

// ---- construction -----------------------------------------------------------------------

QAction* CMainFrame::makeAction(int command, const QString& text, bool checkable) {
    auto* a = new QAction(text, this);
    // The command number is stored as the action's data, and triggering calls onCommand with it.
    a->setData(command);
    a->setCheckable(checkable);
    const QIcon icon = commandIcon(command);
    if (!icon.isNull()) a->setIcon(icon);
    QString tip = text;
    // The tooltip is the text without its mnemonic ampersand: "E&xit" gives "Exit".
    a->setToolTip(tip.remove(u'&'));
    connect(a, &QAction::triggered, this, [this, command] { onCommand(command); });
    actions_.insert(command, a);
    return a;
}

void CMainFrame::createMenus() {
    QMenu* file = menuBar()->addMenu(tr("&File"));
    file->addAction(makeAction(ID_APP_EXIT, tr("E&xit")));

    presentationMenu_ = menuBar()->addMenu(tr("Presentation"));
    // Checkable: updateCommandStates sets the check mark from the controller, and onCommand
    // decides by the controller's state, not by the mark.
    presentationMenu_->addAction(makeAction(ID_SEND_AUDIO, tr("Send Audio"), true));
    presentationMenu_->addAction(makeAction(ID_SEND_VIDEO, tr("Send Video"), true));
    presentationMenu_->addAction(makeAction(ID_SHARE_DESKTOP, tr("Share Desktop"), true));
    // A key of its own: menu paths shift as commands are enabled or disabled.
    action(ID_SHARE_DESKTOP)->setShortcut(Qt::CTRL | Qt::SHIFT | Qt::Key_D);
    presentationMenu_->addAction(makeAction(ID_SHARE_DOCUMENT, tr("Share Document"), true));
    action(ID_SHARE_DOCUMENT)->setShortcut(Qt::CTRL | Qt::SHIFT | Qt::Key_S);
    presentationMenu_->addAction(makeAction(ID_ALLOW_REMOTE_CONTROL, tr("Allow Remote Control"), true));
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
    // Added to the window itself so the shortcuts work although the actions are in no menu.
    addAction(action(ID_NEXT_PANE));
    addAction(action(ID_PREV_PANE));

    // Refreshing on aboutToShow keeps an opened menu right between timer ticks. The New and Open
    // submenus have no handler of their own; they open from Presentation, which already refreshes.
    for (QMenu* m : {file, presentationMenu_, view, tools, help}) {
        connect(m, &QMenu::aboutToShow, this, &CMainFrame::updateCommandStates);
        m->setToolTipsVisible(true);  // a disabled command says why
    }
    create->setToolTipsVisible(true);
    open->setToolTipsVisible(true);
}

void CMainFrame::createToolBar() {
    toolBar_ = new QToolBar(tr("Toolbar"), this);
    toolBar_->setObjectName(QStringLiteral("toolbar"));
    toolBar_->setIconSize(QSize(24, 24));
    toolBar_->setToolButtonStyle(Qt::ToolButtonIconOnly);
    toolBar_->setMovable(true);  // the band's gripper
    toolBar_->setFloatable(false);
    // A 0 stands for a separator. Every other entry must already have an action, so this runs
    // after createMenus.
    for (int command : std::initializer_list<int>{ID_SEND_AUDIO, ID_SEND_VIDEO, ID_SHARE_DESKTOP, ID_SHARE_DOCUMENT, 0, ID_OPEN_POWERPOINT,
                        ID_OPEN_VISIO, ID_OPEN_WORD, ID_OPEN_EXCEL, ID_OPEN_GRAPH, ID_OPEN_PAINTBRUSH, 0,
                        ID_CLOSE_DOCUMENT}) {
        if (command == 0) toolBar_->addSeparator();
        else toolBar_->addAction(action(command));
    }
    addToolBar(Qt::TopToolBarArea, toolBar_);
    // Keeps View > Toolbar in step when the bar is hidden or shown some other way. In viewer mode
    // the item stays unchecked and disabled.
    connect(toolBar_, &QToolBar::visibilityChanged, this, [this](bool visible) {
        if (!viewerMode_) action(ID_VIEW_TOOLBAR)->setChecked(visible);
    });
}

void CMainFrame::createStatusBar() {
    message_ = new QLabel(tr("Ready"), this);
    statusBar()->addWidget(message_, 1);
    // CAP, NUM and SCRL get a minimum width of "SCRL" plus 12 pixels, so the permanent panes keep
    // their width when the text appears or clears.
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
    // The panes are made without a parent. addPane's layout reparents each one into its border
    // frame, which the splitter holds.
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
    // Only the tab view's column has a stretch factor, so it is the column that takes extra width
    // as the window grows.
    splitter_->setStretchFactor(1, 1);
    tabView_->addPage(documentView_, tr("My Document"));
    tabView_->addPage(sharedScreen_, tr("Shared Document"));
    // The banner sits above the columns and shows only while there is something to say.
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    banner_ = new QLabel(central);
    banner_->setObjectName(QStringLiteral("banner"));
    banner_->setAlignment(Qt::AlignCenter);
    banner_->setMargin(6);
    banner_->setStyleSheet(QStringLiteral("background: #fff3c4; color: #5a4500; border-bottom: 1px solid #e0c860;"));
    banner_->hide();
    layout->addWidget(banner_);
    layout->addWidget(splitter_, 1);
    setCentralWidget(central);
    // A temporary message shows for 15 seconds. While it shows, it covers the message pane added
    // with addWidget, but the lock indicators stay.
    connect(documentView_, &CShareSpaceView::statusMessage, this,
            [this](const QString& text) { statusBar()->showMessage(text, 15000); });
    connect(splitter_, &CFlatSplitterWnd::resized, this, &CMainFrame::applyColumnRule);
}

// ---- layout -----------------------------------------------------------------------------

void CMainFrame::applyColumnRule() {
    // Sets all three columns from scratch. The video column is kVideoPanelWidth only while the
    // controller has a video window, the main view gets kMainViewWidth, and the middle column
    // takes the rest but never less than kMinColumnWidth. For example, a width of 1000 leaves 990
    // after two 5-pixel bars, and the middle gets 990 minus video minus kMainViewWidth. A splitter
    // too narrow for its two bars is left alone.
    const int available = splitter_->width() - 2 * splitter_->handleWidth();
    if (available <= 0) return;
    const int video = controller_ && controller_->videoWindowCount() > 0 ? kVideoPanelWidth : 0;
    const int middle = std::max(kMinColumnWidth, available - video - kMainViewWidth);
    splitter_->setSizes({video, middle, kMainViewWidth});
}

void CMainFrame::postPaneLayout() {
    QCoreApplication::postEvent(this, new QEvent(kPaneLayoutEvent));
}

// Unlike applyColumnRule, this keeps the user's dragged widths and moves only the video column.
// Hiding it gives its width to the middle column. Showing it takes kVideoPanelWidth back from the
// middle, which keeps at least kMinColumnWidth. When the video column already matches, nothing is
// set.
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

QString CMainFrame::unavailableReason(int command) const {
    // Without a controller the parts are default-constructed. A missing part yields its reason
    // text, and an empty string means available. Document commands depend only on the document
    // view having an engine.
    const session::ControllerParts parts = controller_ ? controller_->parts() : session::ControllerParts{};
    switch (command) {
    case ID_SEND_AUDIO:
        return parts.audio ? QString() : tr("Sending audio is not available in this version.");
    case ID_SEND_VIDEO:
        return parts.video ? QString() : tr("Sending video is not available in this version.");
    case ID_SHARE_DESKTOP:
        return parts.desktopHost ? QString() : tr("Sharing the desktop is not available in this version.");
    case ID_SHARE_DOCUMENT:
        if (!parts.windowHost) return tr("Sharing a document is not available in this version.");
        return QString();
    case ID_NEW_POWERPOINT: case ID_NEW_VISIO: case ID_NEW_WORD:
    case ID_NEW_EXCEL: case ID_NEW_GRAPH: case ID_NEW_PAINTBRUSH:
    case ID_OPEN_POWERPOINT: case ID_OPEN_VISIO: case ID_OPEN_WORD:
    case ID_OPEN_EXCEL: case ID_OPEN_GRAPH: case ID_OPEN_PAINTBRUSH:
        return documentView_->hasDocumentEngine() ? QString()
                                                  : tr("Presenting documents is not available in this version.");
    default: return {};
    }
}

void CMainFrame::updateCommandStates() {
    // Without a controller every action keeps its previous state.
    if (!controller_) return;
    // Each command: enabled by the rule of the moment, unless its subsystem is missing; the
    // tooltip says why a missing one is off.
    auto state = [this](int command, bool enabled, const QString& whyNot = {}) {
        QAction* a = action(command);
        const QString missing = unavailableReason(command);
        // A missing subsystem always wins and its reason becomes the tooltip. Otherwise whyNot is
        // appended only while the command is off, as in "Allow Remote Control (only while you
        // share your desktop)".
        a->setEnabled(missing.isEmpty() && enabled);
        QString tip = a->text().remove(u'&');
        if (!missing.isEmpty()) tip = missing;
        else if (!enabled && !whyNot.isEmpty()) tip += QStringLiteral(" (") + whyNot + u')';
        // The tooltip is set only when it changes, since this runs on every 250 ms tick.
        if (a->toolTip() != tip) a->setToolTip(tip);
    };
    action(ID_SEND_AUDIO)->setChecked(controller_->sendingAudio());
    action(ID_SEND_VIDEO)->setChecked(controller_->sendingVideo());
    state(ID_SEND_AUDIO, true);
    state(ID_SEND_VIDEO, true);
    const QString othersPresent = presenterName_.isEmpty() ? QString() : tr("%1 is presenting").arg(presenterName_);
    // Stays enabled while presenting so the same action can end the share. Otherwise it follows
    // canShareDesktop, and the tooltip names the presenter when one is set.
    state(ID_SHARE_DESKTOP, controller_->presentingDesktop() || controller_->canShareDesktop(), othersPresent);
    action(ID_SHARE_DESKTOP)->setChecked(controller_->presentingDesktop());
    // "Share Document" only with a document open in "My Document": it never takes the
    // token with nothing to send.
    const bool documentOpen = documentView_->hasOpenDocument();
    // Enabled while presenting, so it can end the share. Otherwise the tooltip names the missing
    // document first, then the presenter.
    state(ID_SHARE_DOCUMENT,
          controller_->presentingDocument() || (controller_->canShareDocument() && documentOpen),
          !documentOpen ? tr("open a document in \"My Document\" first") : othersPresent);
    action(ID_SHARE_DOCUMENT)->setChecked(controller_->presentingDocument());
    for (int c : {ID_NEW_POWERPOINT, ID_NEW_VISIO, ID_NEW_WORD, ID_NEW_EXCEL, ID_NEW_GRAPH, ID_NEW_PAINTBRUSH,
                  ID_OPEN_POWERPOINT, ID_OPEN_VISIO, ID_OPEN_WORD, ID_OPEN_EXCEL, ID_OPEN_GRAPH, ID_OPEN_PAINTBRUSH})
        state(c, true);
    state(ID_CLOSE_DOCUMENT, documentOpen, tr("no document is open"));
    state(ID_ALLOW_REMOTE_CONTROL, controller_->presentingDesktop(), tr("only while you share your desktop"));
    action(ID_ALLOW_REMOTE_CONTROL)->setChecked(controller_->remoteControlAllowed());
    // The status bar's message pane says what this participant is sending, or who presents.
    QString message = controller_->presentingDesktop()    ? tr("You are sharing your desktop.")
                      : controller_->presentingDocument() ? tr("You are sharing a document.")
                      : !presenterName_.isEmpty()         ? tr("%1 is presenting.").arg(presenterName_)
                                                          : tr("Ready");
    // A recent remote-input note replaces the "Remote control is allowed." suffix until its timer
    // clears it. A reconnection replaces the whole message.
    if (controller_->presentingDesktop() && !remoteNote_.isEmpty()) message += u' ' + remoteNote_;
    else if (controller_->presentingDesktop() && controller_->remoteControlAllowed())
        message += u' ' + tr("Remote control is allowed.");
    if (controller_->reconnecting()) message = tr("Reconnecting…");
    if (message_->text() != message) message_->setText(message);
}

// An empty text hides the banner.
void CMainFrame::setBanner(const QString& text) {
    banner_->setText(text);
    banner_->setVisible(!text.isEmpty());
    session::trace("CMainFrame::banner " + text.toStdString());
}

QString CMainFrame::banner() const { return banner_->isVisible() ? banner_->text() : QString(); }

void CMainFrame::setPresenterName(const QString& name) {
    presenterName_ = name;
    updateCommandStates();
}

// The tab is renamed only when the shared page exists and its text differs, so the trace records
// only real changes.
void CMainFrame::setSharedPageKind(bool desktop) {
    const int index = tabView_->indexOf(sharedScreen_);
    const QString text = desktop ? tr("Shared Screen") : tr("Shared Document");
    if (index < 0 || tabView_->tabText(index) == text) return;
    tabView_->setTabText(index, text);
    session::trace("CMainFrame::sharedPage " + std::string(desktop ? "Shared Screen" : "Shared Document"));
}

// Each call replaces the note and restarts the 4-second timer. When the timer fires, the note is
// cleared and the states are refreshed.
void CMainFrame::showRemoteInput(const QString& viewer, bool accepted) {
    remoteNote_ = accepted ? tr("%1 is controlling your desktop.").arg(viewer)
                           : tr("%1 tried to control your desktop (Allow Remote Control is off).").arg(viewer);
    session::trace("CMainFrame::remoteInput " + remoteNote_.toStdString());
    remoteNoteTimer_.start(4000);
    updateCommandStates();
}

// Accepts two forms. "left" or "right" takes that half of the primary screen's available area.
// Otherwise the form is WIDTHxHEIGHT+X+Y, so "800x600+-10+20" gives an 800 by 600 window at x -10,
// y 20. Offsets may be negative; sizes may not. Without a primary screen, "left" and "right" fail
// the pattern. A result under 200 by 150 is refused, and false means the geometry was left
// unchanged.
bool CMainFrame::applyGeometryFromEnvironment() {
    const QString placement = qEnvironmentVariable("MARIVOLTE_GEOMETRY").trimmed();
    if (placement.isEmpty()) return false;
    QRect r;
    const QScreen* screen = QGuiApplication::primaryScreen();
    if ((placement == QLatin1String("left") || placement == QLatin1String("right")) && screen) {
        // Half of the screen each: two participants side by side on one display.
        const QRect all = screen->availableGeometry();
        const int half = all.width() / 2;
        r = QRect(placement == QLatin1String("left") ? all.left() : all.left() + half, all.top(), half, all.height());
    } else {
        static const QRegularExpression form(QStringLiteral("^(\\d+)x(\\d+)\\+(-?\\d+)\\+(-?\\d+)$"));
        const auto m = form.match(placement);
        if (!m.hasMatch()) {
            session::trace("MARIVOLTE_GEOMETRY ignored: " + placement.toStdString());
            return false;
        }
        r = QRect(m.captured(3).toInt(), m.captured(4).toInt(), m.captured(1).toInt(), m.captured(2).toInt());
    }
    if (r.width() < 200 || r.height() < 150) return false;
    setGeometry(r);
    return true;
}

void CMainFrame::updateIndicators() {
    const LockKeyState keys = lockKeyState();
    // As the classic status bar: an indicator shows its name only while its key is on.
    caps_->setText(keys.caps ? tr("CAP") : QString());
    num_->setText(keys.num ? tr("NUM") : QString());
    scroll_->setText(keys.scroll ? tr("SCRL") : QString());
}

void CMainFrame::setViewerMode() {
    // Runs once. viewerMode_ is set before the toolbar is hidden, so the visibilityChanged handler
    // does not touch the View item.
    if (viewerMode_) return;
    viewerMode_ = true;
    menuBar()->removeAction(presentationMenu_->menuAction());
    removeToolBar(toolBar_);
    toolBar_->hide();
    action(ID_VIEW_TOOLBAR)->setChecked(false);
    action(ID_VIEW_TOOLBAR)->setEnabled(false);
    // The shared page is made current before "My Document" is removed, so the viewer never ends on
    // a removed page.
    if (tabView_->currentWidget() == documentView_) tabView_->setCurrentWidget(sharedScreen_);
    tabView_->removePage(documentView_);
    menuBar()->update();
    session::trace("CMainFrame::setViewerMode");
}

// ---- commands ---------------------------------------------------------------------------

void CMainFrame::onCommand(int command) {
    session::trace("CMainFrame::command " + std::to_string(command));
    switch (command) {
    case ID_APP_EXIT:
        if (controller_) {
            controller_->stopSession();
            controller_->requestQuit();
        }
        break;
    // Controller commands do nothing before setController.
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
        // With no document open, starting does nothing.
        if (controller_->presentingDocument()) controller_->endDocumentSharing();
        else if (documentView_->hasOpenDocument()) controller_->requestDocumentSharing();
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
        // In viewer mode the toolbar has been removed, so this item is ignored.
        if (!viewerMode_) toolBar_->setVisible(action(ID_VIEW_TOOLBAR)->isChecked());
        break;
    case ID_VIEW_STATUS_BAR: statusBar()->setVisible(action(ID_VIEW_STATUS_BAR)->isChecked()); break;
    case ID_ALLOW_REMOTE_CONTROL:
        if (controller_) controller_->setRemoteControlAllowed(action(ID_ALLOW_REMOTE_CONTROL)->isChecked());
        break;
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
    // Every command, handled or not, refreshes the states at once instead of waiting for the
    // timer.
    updateCommandStates();
}

void CMainFrame::newDocumentCommand(int command) { documentView_->newDocument(documentKind(command)); }

void CMainFrame::openDocumentCommand(int command) { documentView_->chooseDocument(documentKind(command)); }

// Finds which of the two panes holds the focus. With the focus elsewhere or nowhere, current stays
// at the last pane, so F6 and Shift+F6 both land on the tab bar.
void CMainFrame::focusPane(int step) {
    // The panes that take the keyboard: the tab view (its tabs) and the main view (its input box).
    QWidget* const panes[] = {tabView_, mainView_};
    QWidget* const targets[] = {tabView_->tabBar(), mainView_->inputBox()};
    constexpr int n = 2;
    QWidget* focused = QApplication::focusWidget();
    int current = n - 1;
    for (int i = 0; i < n; ++i)
        if (focused && (panes[i] == focused || panes[i]->isAncestorOf(focused))) current = i;
    // The double modulo keeps a negative step in range: current 0 with step -1 gives ((-1 % 2) +
    // 2) % 2 = 1.
    const int next = ((current + step) % n + n) % n;
    targets[next]->setFocus(Qt::ShortcutFocusReason);
}

void CMainFrame::closeEvent(QCloseEvent* event) {
    // closing_ makes the shutdown run only once, even if close events repeat. The document is
    // closed before sharing ends and the session stops. The event is accepted either way.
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
