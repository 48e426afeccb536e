// DesktopSharingParts: the client's desktop-sharing pieces as the controller sees them: the
// sharing host (presenting the desktop) and the viewer with its window in the "Shared
// Document" page. Made before the controller (which drives them through ControllerParts) and
// destroyed after it; the host sends through the controller once setSender has been called.
// User-interface thread.
#pragma once

#include <memory>

#include "client/session/ControllerParts.h"
#include "client/session/DataSender.h"

class AppShareViewer;
class DesktopShareHost;

namespace ui {

class CMainFrame;
class CShareViewerWnd;

class DesktopSharingParts {
public:
    DesktopSharingParts();
    ~DesktopSharingParts();

    session::ControllerParts parts();
    void setSender(session::DataSender* sender);
    // Puts the viewer window into the frame's shared-screen panel (the frame owns it then).
    void attach(CMainFrame* frame);
    CShareViewerWnd* viewerWindow() const { return window_; }

private:
    class Forwarder;
    std::unique_ptr<Forwarder> forwarder_;
    CShareViewerWnd* window_;  // owned by its parent once attached
    std::unique_ptr<CShareViewerWnd> unattached_;
    std::unique_ptr<AppShareViewer> viewer_;
    std::unique_ptr<DesktopShareHost> host_;
};

}  // namespace ui
