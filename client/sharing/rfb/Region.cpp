/*
 * Wraps a libX11 region handle in value semantics. Every Region owns one handle from
 * XCreateRegion; copies build a fresh handle and union the source into it. The binary operations
 * write into a new Region's handle, so neither operand changes, while the assign forms pass xr_ as
 * both operand and result. A Region moved from by construction holds a null handle, which the
 * destructor and copy assignment tolerate. rectsInOrder reads the banded box array from the region
 * record directly to choose the order in which rects are emitted.
 */
#include "client/sharing/rfb/Region.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
// The region record itself (bands of boxes); libX11 installs it for callers that walk boxes.
#include <X11/Xregion.h>

#include <new>

namespace rfb {

namespace {

// XCreateRegion reports allocation failure as null; throwing here keeps every constructed Region's
// handle non-null.
_XRegion* make() {
    ::Region r = XCreateRegion();
    if (!r) throw std::bad_alloc();
    return r;
}

}  // namespace

Region::Region() : xr_(make()) {}

Region::Region(const Rect& r) : xr_(make()) { addRect(r); }

// Unioning the source into the new empty region yields a copy.
Region::Region(const Region& other) : xr_(make()) { XUnionRegion(other.xr_, xr_, xr_); }

Region::Region(Region&& other) noexcept : xr_(other.xr_) { other.xr_ = nullptr; }

Region& Region::operator=(const Region& other) {
    if (this != &other) {
        // A region emptied by move construction has no handle and needs one before the union.
        if (!xr_) xr_ = make();
        clear();
        XUnionRegion(other.xr_, xr_, xr_);
    }
    return *this;
}

Region& Region::operator=(Region&& other) noexcept {
    // Swapping hands this region's old handle to other, whose destructor frees it.
    std::swap(xr_, other.xr_);
    return *this;
}

Region::~Region() {
    if (xr_) XDestroyRegion(xr_);
}

void Region::clear() {
    // Intersecting with an empty region leaves the handle in place and the set empty.
    ::Region empty = make();
    XIntersectRegion(xr_, empty, xr_);
    XDestroyRegion(empty);
}

void Region::addRect(const Rect& r) {
    XRectangle xr;
    // Coordinates and sizes pass through short and unsigned short, so values beyond 16 bits wrap.
    xr.x = static_cast<short>(r.left);
    xr.y = static_cast<short>(r.top);
    const int w = r.right - r.left;
    const int h = r.bottom - r.top;
    if (w <= 0 || h <= 0) return;
    xr.width = static_cast<unsigned short>(w);
    xr.height = static_cast<unsigned short>(h);
    // A size that is a multiple of 65536, e.g. exactly 65536, passes the check above but wraps to
    // 0 here and is dropped.
    if (xr.width == 0 || xr.height == 0) return;
    XUnionRectWithRegion(&xr, xr_, xr_);
}

Region Region::unionWith(const Region& o) const {
    Region r;
    XUnionRegion(xr_, o.xr_, r.xr_);
    return r;
}

Region Region::intersect(const Region& o) const {
    Region r;
    XIntersectRegion(xr_, o.xr_, r.xr_);
    return r;
}

Region Region::subtract(const Region& o) const {
    Region r;
    XSubtractRegion(xr_, o.xr_, r.xr_);
    return r;
}

Region Region::translate(Point offset) const {
    Region r(*this);
    // The copy is made first so this region stays untouched, since XOffsetRegion moves its
    // argument in place.
    XOffsetRegion(r.xr_, offset.x, offset.y);
    return r;
}

void Region::assignUnion(const Region& o) { XUnionRegion(xr_, o.xr_, xr_); }
void Region::assignIntersect(const Region& o) { XIntersectRegion(xr_, o.xr_, xr_); }
void Region::assignSubtract(const Region& o) { XSubtractRegion(xr_, o.xr_, xr_); }

bool Region::isEmpty() const { return XEmptyRegion(xr_); }

bool Region::equals(const Region& o) const { return XEqualRegion(xr_, o.xr_); }

Rect Region::boundingRect() const {
    // With nothing to bound, the default Rect is returned without asking libX11.
    if (isEmpty()) return {};
    XRectangle box;
    XClipBox(xr_, &box);
    return Rect::fromSize(box.x, box.y, box.width, box.height);
}

std::size_t Region::numRects() const { return static_cast<std::size_t>(xr_->numRects); }

bool Region::rectsInOrder(std::vector<Rect>& out, bool topDown, bool leftToRight) const {
    out.clear();
    // libX11 keeps the boxes band by band from the top, with each band's boxes ordered left to
    // right.
    const long n = xr_->numRects;
    const BOX* boxes = xr_->rects;
    out.reserve(static_cast<std::size_t>(n));
    // Bands are runs of boxes sharing y1; find each band's [first, last) then emit it.
    auto emitBand = [&](long first, long last) {
        if (leftToRight) {
            for (long i = first; i < last; ++i)
                out.push_back({boxes[i].x1, boxes[i].y1, boxes[i].x2, boxes[i].y2});
        } else {
            for (long i = last; i-- > first;)
                out.push_back({boxes[i].x1, boxes[i].y1, boxes[i].x2, boxes[i].y2});
        }
    };
    if (topDown) {
        for (long i = 0; i < n;) {
            long j = i + 1;
            while (j < n && boxes[j].y1 == boxes[i].y1) ++j;
            emitBand(i, j);
            i = j;
        }
    } else {
        for (long j = n; j > 0;) {
            long i = j - 1;
            while (i > 0 && boxes[i - 1].y1 == boxes[j - 1].y1) --i;
            emitBand(i, j);
            j = i;
        }
    }
    return !out.empty();
}

}  // namespace rfb
