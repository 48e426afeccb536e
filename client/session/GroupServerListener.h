// GroupServerListener: receives the connection's text frames and link failures. The
// conference controller implements it. Every call comes from the connection's downlink
// thread, one frame at a time, except joinConference, which the controller's start makes.
#pragma once

#include <string>

namespace session {

// One call's argument: the frame type and the frame's text (empty when there is none).
struct StatusRecord {
    int type = 0;
    std::u16string text;
};

class GroupServerListener {
public:
    virtual ~GroupServerListener() = default;
    virtual void joinConference(const StatusRecord&) {}
    // `text` holds one of the connection's failure texts.
    virtual void downLinkFailed(const StatusRecord&) {}
    virtual void confJoined(const StatusRecord&) {}        // frame type 1
    virtual void afterConfJoined(const StatusRecord&) {}   // right after confJoined
    virtual void confJoinDenied(const StatusRecord&) {}    // frame type 2
    virtual void confLeaved(const StatusRecord&) {}        // frame type 3
    virtual void statusReceived(const StatusRecord&) {}    // every other text frame type
};

}  // namespace session
