// rfb::Region: a set of pixels kept as banded rectangles by libX11's region algebra
// (16-bit coordinates; no display needed). Owns its region handle; a value type with no
// lock, used by one thread at a time.
#pragma once

#include <vector>

#include "client/sharing/rfb/Rect.h"

struct _XRegion;

namespace rfb {

class Region {
public:
    Region();
    explicit Region(const Rect& r);
    Region(const Region& other);
    Region(Region&& other) noexcept;
    Region& operator=(const Region& other);
    Region& operator=(Region&& other) noexcept;
    ~Region();

    void clear();
    // Coordinates are truncated to 16 bits; a rect of zero width or height adds nothing.
    void addRect(const Rect& r);

    Region unionWith(const Region& o) const;
    Region intersect(const Region& o) const;
    Region subtract(const Region& o) const;
    Region translate(Point offset) const;
    void assignUnion(const Region& o);
    void assignIntersect(const Region& o);
    void assignSubtract(const Region& o);

    bool isEmpty() const;
    Rect boundingRect() const;
    bool equals(const Region& o) const;
    std::size_t numRects() const;

    // Fills rects band by band, from the top band (topDown) or the bottom one, each band's
    // boxes left to right (leftToRight) or right to left. Returns whether any rect exists.
    bool rectsInOrder(std::vector<Rect>& rects, bool topDown = true, bool leftToRight = true) const;
    std::vector<Rect> rects() const {
        std::vector<Rect> v;
        rectsInOrder(v);
        return v;
    }

private:
    _XRegion* xr_;
};

}  // namespace rfb
