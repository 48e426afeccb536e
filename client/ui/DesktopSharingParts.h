// DesktopSharingParts: the client's desktop-sharing pieces as the controller sees them: the
// sharing host (presenting the desktop) and the viewer with its window in the "Shared
// Document" page. Made before the controller (which drives them through ControllerParts) and
// destroyed after it; the host sends through the controller once setSender has been called.
// While the desktop is shared the presenter sees an always-on-top bar with a Stop button and
// the main window is minimised (the "WMConfig"/"dsMinimize" setting, on unless it is 0).
// User-interface thread; the host's start and stop may come from the controller's threads.
#pragma once

#include <functional>
#include <memory>

#include "client/session/ControllerParts.h"
#include "client/session/DataSender.h"

class AppShareViewer;
class DesktopShareHost;

namespace ui {

class CMainFrame;
class CShareViewerWnd;
class CSharingBar;

class DesktopSharingParts {
public:
    DesktopSharingParts();
    ~DesktopSharingParts();

    session::ControllerParts parts();
    void setSender(session::DataSender* sender);
    // Puts the viewer window into the frame's shared-screen panel (the frame owns it then).
    void attach(CMainFrame* frame);
    CShareViewerWnd* viewerWindow() const { return window_; }
    // What the bar's Stop button does (ends the share through the controller).
    void setStopAction(std::function<void()> stop);
    CSharingBar* sharingBar() const { return bar_.get(); }

private:
    class Forwarder;
    class PresenterHost;
    void shareStarted();
    void shareEnded();
    std::unique_ptr<Forwarder> forwarder_;
    CShareViewerWnd* window_;  // owned by its parent once attached
    std::unique_ptr<CShareViewerWnd> unattached_;
    std::unique_ptr<AppShareViewer> viewer_;
    std::unique_ptr<DesktopShareHost> host_;
    std::unique_ptr<CSharingBar> bar_;
    std::unique_ptr<PresenterHost> presenter_;
    CMainFrame* frame_ = nullptr;
};

}  // namespace ui
