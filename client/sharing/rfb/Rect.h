// rfb::Rect: a pixel rectangle with exclusive right and bottom edges. A plain value.
#pragma once

#include <algorithm>
#include <cstdint>

#include "client/sharing/rfb/Point.h"

namespace rfb {

struct Rect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;

    // A w or h of zero or below gives a rect that isEmpty() reports as empty.
    static constexpr Rect fromSize(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h) {
        return {x, y, x + w, y + h};
    }
    constexpr std::int32_t width() const { return right - left; }
    constexpr std::int32_t height() const { return bottom - top; }
    // Inverted rects, with right < left or bottom < top, count as empty too.
    constexpr bool isEmpty() const { return !(left < right && top < bottom); }
    constexpr std::int64_t area() const {
        // The product is taken in 64 bits, so a 65536 by 65536 rect does not overflow.
        return isEmpty() ? 0 : std::int64_t(right - left) * (bottom - top);
    }
    constexpr Rect translate(Point p) const { return {left + p.x, top + p.y, right + p.x, bottom + p.y}; }
    constexpr Rect intersect(const Rect& o) const {
        Rect r{std::max(left, o.left), std::max(top, o.top), std::min(right, o.right),
               std::min(bottom, o.bottom)};
        // Disjoint inputs yield the default Rect, so every empty intersection compares equal.
        return r.isEmpty() ? Rect{} : r;
    }
    constexpr bool contains(const Rect& o) const {
        // Only edges are compared, so an empty o lying within the bounds counts as contained.
        return o.left >= left && o.top >= top && o.right <= right && o.bottom <= bottom;
    }
    constexpr bool operator==(const Rect&) const = default;
};

}  // namespace rfb
