// DocumentSharingParts: the window-sharing host of "Share Document" as the controller sees it,
// aimed at the "My Document" page's window. Made before the controller (which drives it
// through ControllerParts) and destroyed after it; it sends through the controller once
// setSender has been called. User-interface thread.
#pragma once

#include <memory>

#include "client/session/ControllerParts.h"
#include "client/session/DataSender.h"

namespace windowshare {
class WindowShareHost;
}

namespace ui {

class CMainFrame;

class DocumentSharingParts {
public:
    DocumentSharingParts();
    ~DocumentSharingParts();

    // Adds the window-sharing host to the controller's parts.
    void addTo(session::ControllerParts& parts);
    void setSender(session::DataSender* sender);
    // The shared window is the frame's document page.
    void attach(CMainFrame* frame);
    windowshare::WindowShareHost& host() { return *host_; }

private:
    class Forwarder;
    std::unique_ptr<Forwarder> forwarder_;
    std::unique_ptr<windowshare::WindowShareHost> host_;
};

}  // namespace ui
