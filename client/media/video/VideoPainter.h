// VideoPainter and VideoHost: how the video display, which knows no window system, reaches
// the screen. VideoHost is the container the tiles live in (its width decides the columns;
// it is told when the tiles changed and repaints). VideoPainter draws one tile's parts; the
// user interface implements it over its painter and calls VideoPanel::paint from its paint
// handler. VideoHost from any thread; VideoPainter on the user-interface thread.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace media {

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Rect&) const = default;
};

struct Rgb {
    uint8_t r = 0, g = 0, b = 0;
};

// A decoded picture as the decoder leaves it: BGR, bottom row first, width × 3 bytes per row.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> bgr;
    uint16_t sequence = 0;  // of the packet it came from
    uint32_t tick = 0;      // the sender's tick in that packet
};

class VideoPainter {
public:
    virtual ~VideoPainter() = default;
    virtual void fillRoundedRect(const Rect& r, int cornerEllipse, Rgb colour) = 0;
    // Centred horizontally and vertically in `r`, transparent background.
    virtual void drawText(const Rect& r, std::u16string_view text, Rgb colour) = 0;
    // Stretched from the whole picture into `r`, upright.
    virtual void drawPicture(const Rect& r, const Picture& picture) = 0;
};

class VideoHost {
public:
    virtual ~VideoHost() = default;
    // The container's client width in pixels.
    virtual int containerWidth() = 0;
    // The tiles changed (added, moved, removed, new picture): paint again soon.
    virtual void tilesChanged() = 0;
};

}  // namespace media
