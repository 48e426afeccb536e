// ViewerImage: the small drawing interface through which the viewer's decoder paints the
// shared screen (colours are 0x00RRGGBB). The implementation owns the pixels and does its
// own locking against painting; the decoder calls it from the viewer thread only.
#pragma once

#include <cstdint>
#include <string_view>

#include "client/sharing/rfb/Rect.h"

class ViewerImage {
public:
    virtual ~ViewerImage() = default;

    // Replaces the image by a white one of the given size; false when it cannot be made.
    virtual bool resize(int width, int height) = 0;
    virtual void fillWhite() = 0;
    // Every rect handed in lies inside the image.
    virtual void fillRect(const rfb::Rect& rect, std::uint32_t rgb) = 0;
    // rgb holds rect.width() x rect.height() colours, rows packed.
    virtual void setPixels(const rfb::Rect& rect, const std::uint32_t* rgb) = 0;
    virtual void copyRect(const rfb::Rect& dest, rfb::Point source) = 0;
    // Hints for the window: an area changed; an update is complete.
    virtual void invalidate(const rfb::Rect&) {}
    virtual void updateDone() {}
};

// Everything else the presenter's stream asks of the viewer.
class ViewerEvents {
public:
    virtual ~ViewerEvents() = default;
    virtual void bell() {}
    virtual void cutText(std::u16string_view) {}
    // The desktop name of an init message that was taken (a share's start, a window share's
    // resize); it tells a desktop share from a document share (ShareName).
    virtual void desktopNamed(std::u16string_view) {}
    // A warning that the reading loop drops after reporting it here.
    virtual void warning(std::string_view) {}
};
