// The command numbers of the client's menus, toolbar and context menus. Each QAction of the
// shell carries its number as data, so code outside the frame can find an action by command.
// Plain constants; any thread.
#pragma once

namespace ui {

enum Command : int {
    ID_APP_EXIT = 57665,
    ID_APP_ABOUT = 57664,
    ID_SEND_AUDIO = 32773,
    ID_SEND_VIDEO = 32774,
    ID_SHARE_DESKTOP = 32789,
    ID_SHARE_DOCUMENT = 32795,
    ID_NEW_POWERPOINT = 32805,
    ID_NEW_VISIO = 32806,
    ID_NEW_WORD = 32807,
    ID_NEW_EXCEL = 32808,
    ID_NEW_GRAPH = 32809,
    ID_NEW_PAINTBRUSH = 32810,
    ID_OPEN_POWERPOINT = 32778,
    ID_OPEN_VISIO = 32786,
    ID_OPEN_WORD = 32785,
    ID_OPEN_EXCEL = 32780,
    ID_OPEN_GRAPH = 32787,
    ID_OPEN_PAINTBRUSH = 32791,
    ID_CLOSE_DOCUMENT = 32796,
    ID_VIEW_TOOLBAR = 59392,
    ID_VIEW_STATUS_BAR = 59393,
    ID_TOOLS_OPTIONS = 32812,
    ID_ALLOW_REMOTE_CONTROL = 32813,
    ID_NEXT_PANE = 57680,
    ID_PREV_PANE = 57681,
    ID_SEND = 1000,
    ID_INPUT_COPY = 31779,
    ID_INPUT_PASTE = 31780,
    ID_INPUT_CUT = 31781,
    ID_INPUT_UNDO = 31782,
    ID_MSG_COPY = 31783,
};

// The posted message that makes the frame lay out its panes again (a video window opened
// or closed); a QEvent type of its own.
inline constexpr int kPaneLayoutMessage = 1225;

}  // namespace ui
