// rfb::pickBackground: the background colour of an RRE-style rectangle: for 8-bit pixels
// the most frequent value (the first to reach the highest count), otherwise the first pixel.
#pragma once

#include <array>
#include <cstdint>

namespace rfb {

template <typename T>
T pickBackground(const T* data, std::size_t n) {
    if constexpr (sizeof(T) == 1) {
        std::array<std::uint32_t, 256> counts{};
        T best = data[0];
        std::uint32_t bestCount = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint32_t c = ++counts[data[i]];
            if (c > bestCount) {
                bestCount = c;
                best = data[i];
            }
        }
        return best;
    } else {
        return data[0];
    }
}

}  // namespace rfb
