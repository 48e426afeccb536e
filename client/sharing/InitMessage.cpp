/*
 * Builds the init message as one byte vector: an eight-byte header with big-endian 16-bit width
 * and height, the pixel format's wire bytes, then the name with a big-endian byte count.
 */
#include "client/sharing/InitMessage.h"

namespace rfb {

std::vector<std::uint8_t> initMessage(int width, int height, const PixelFormat& format,
                                      std::u16string_view name) {
    std::vector<std::uint8_t> m{initMessageType, 0, 0, 0,
                                std::uint8_t(width >> 8), std::uint8_t(width),
                                std::uint8_t(height >> 8), std::uint8_t(height)};
    const auto pf = format.toWire();
    m.insert(m.end(), pf.begin(), pf.end());
    // Two bytes per UTF-16 unit, so a 5-unit name gives 10; each unit then goes low byte first.
    const std::uint32_t len = static_cast<std::uint32_t>(name.size() * 2);
    m.insert(m.end(), {std::uint8_t(len >> 24), std::uint8_t(len >> 16), std::uint8_t(len >> 8), std::uint8_t(len)});
    for (char16_t c : name) m.insert(m.end(), {std::uint8_t(c), std::uint8_t(c >> 8)});
    return m;
}

}  // namespace rfb
