// WSEncoder: the base (Raw) encoder of the window-sharing host; as vncEncoder but positions
// are written relative to the shared window's top-left corner, which the host sets before
// every update. Same ownership and threading as vncEncoder.
#pragma once

#include "client/sharing/vncEncoder.h"

class WSEncoder : public vncEncoder {
public:
    void setOrigin(const rfb::Rect& window) {
        window_ = window;
        origin_ = {window.left, window.top};
    }
    const rfb::Rect& origin() const { return window_; }

private:
    rfb::Rect window_;
};
