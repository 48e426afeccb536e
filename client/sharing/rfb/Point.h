// rfb::Point: a position or a copy offset (destination minus source). A plain value.
#pragma once

#include <cstdint>

namespace rfb {

struct Point {
    std::int32_t x = 0;
    std::int32_t y = 0;

    constexpr Point operator+(Point o) const { return {x + o.x, y + o.y}; }
    constexpr Point operator-(Point o) const { return {x - o.x, y - o.y}; }
    constexpr Point operator-() const { return {-x, -y}; }
    constexpr bool operator==(const Point&) const = default;
};

}  // namespace rfb
