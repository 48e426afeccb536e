// VideoParts: the client's video manager as the user interface wires it: the capture and
// display halves (media::VideoConfManager, camera from MARIVOLTE_CAMERA), the tile container
// in the frame's video column, and the message boxes of the video parts. Made before the
// controller, which drives it through ControllerParts, and destroyed after it.
// User-interface thread.
#pragma once

#include <memory>

#include <QPointer>

#include "client/media/video/VideoConfManager.h"

namespace ui {

class CMainFrame;
class VideoPanelWidget;

class VideoParts {
public:
    VideoParts();
    ~VideoParts();

    session::VideoConfManager* manager();
    // The controller: sender of the packets, names of the tiles, told of opened windows.
    void setController(session::DataSender* sender, session::UserStore* users, session::VideoWindowListener* listener);
    // Puts the tile container into the frame's video column (the frame owns it then).
    void attach(CMainFrame* frame);

private:
    class Alerts;
    std::unique_ptr<Alerts> alerts_;
    std::unique_ptr<media::VideoConfManager> manager_;
    QPointer<VideoPanelWidget> widget_;
};

}  // namespace ui
