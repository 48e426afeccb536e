// ClientMessages: the parser of the RFB client messages a remote controller sends to the
// desktop-sharing host (SetPixelFormat, SetEncodings, FramebufferUpdateRequest, KeyEvent,
// PointerEvent, ClientCutText). A pure function over a block of untrusted bytes: it hands
// each complete message to a handler and stops at the first incomplete or unknown one.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "client/sharing/rfb/PixelFormat.h"
#include "client/sharing/rfb/Rect.h"

namespace rfbmsg {

class ClientMessageHandler {
public:
    virtual ~ClientMessageHandler() = default;
    virtual void setPixelFormat(const rfb::PixelFormat& format) = 0;
    virtual void setEncodings(std::span<const std::int32_t> encodings) = 0;
    virtual void updateRequest(bool incremental, const rfb::Rect& rect) = 0;
    virtual void keyEvent(bool down, std::uint32_t keysym) = 0;
    virtual void pointerEvent(std::uint8_t mask, int x, int y) = 0;
    virtual void cutText(std::u16string text) = 0;
};

// Size of the complete message at the start of data; 0 when it is incomplete, -1 when its
// type is not one of the six.
std::int64_t messageLength(std::span<const std::uint8_t> data);

// Handles every complete message in order; returns the number of bytes handled.
std::size_t parseClientMessages(std::span<const std::uint8_t> block, ClientMessageHandler& handler);

}  // namespace rfbmsg
