// VideoWindowListener: told by the video display when it has opened or closed the window
// of a participant's video, so the user interface can lay out its panes again. Called on
// the video display's thread; implementations only hand the news on, never block.
#pragma once

#include <cstdint>

namespace session {

class VideoWindowListener {
public:
    virtual ~VideoWindowListener() = default;
    virtual void videoWindowAdded(uint16_t /*participant*/) {}
    virtual void videoWindowRemoved(uint16_t /*participant*/) {}
};

}  // namespace session
