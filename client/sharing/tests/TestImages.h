// Small synthetic screens for the codec tests: each pattern stresses different encoder
// choices (solid areas, two-colour text, gradients, noise, long runs).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "client/sharing/ImageView.h"
#include "client/sharing/rfb/PixelFormat.h"

namespace testimg {

struct Image {
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels;  // rgb888 local format, 0x00RRGGBB
    rfb::ImageView view() const {
        return {reinterpret_cast<const std::uint8_t*>(pixels.data()), width, height, width * 4, 4};
    }
    std::uint32_t& at(int x, int y) { return pixels[std::size_t(y) * width + x]; }
};

inline Image make(const std::string& kind, int w, int h) {
    Image img{w, h, std::vector<std::uint32_t>(std::size_t(w) * h)};
    std::uint32_t seed = 2463534242u;
    auto rnd = [&] {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        return seed;
    };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint32_t v = 0;
            if (kind == "solid") v = 0x3366CC;
            else if (kind == "text") v = ((x / 3 + y / 5) % 7 == 0 || (x * y) % 11 == 3) ? 0x101010 : 0xF8F8F8;
            else if (kind == "gradient") v = std::uint32_t(x * 255 / std::max(1, w - 1)) << 16 | std::uint32_t(y * 255 / std::max(1, h - 1)) << 8 | 0x40;
            else if (kind == "noise") v = rnd() & 0xFFFFFF;
            else if (kind == "windows") {
                // Desktop with a few flat windows, a title bar and some text.
                v = 0x204080;
                if (x > w / 8 && x < w * 3 / 4 && y > h / 6 && y < h * 5 / 6) {
                    v = y < h / 6 + 12 ? 0x0050A0 : 0xFFFFFF;
                    if (y > h / 6 + 16 && (x % 9 < 5) && (y % 14 < 9) && ((x / 9 + y / 14) % 3)) v = 0x000000;
                }
                if (x > w / 2 && y > h / 2 && (x + y) % 23 < 4) v = 0xE0A020;
            }
            img.at(x, y) = v;
        }
    return img;
}

// What a viewer shows for a local rgb888 pixel sent in the wire format pf: each component
// scaled to the wire range with rounding, then back to 8 bits with truncation.
inline std::uint32_t throughWire(std::uint32_t rgb, const rfb::PixelFormat& pf) {
    auto comp = [](std::uint32_t v, std::uint32_t max) { return ((v * max + 127) / 255) * 255 / max; };
    return comp(rgb >> 16 & 255, pf.redMax) << 16 | comp(rgb >> 8 & 255, pf.greenMax) << 8 |
           comp(rgb & 255, pf.blueMax);
}

}  // namespace testimg
