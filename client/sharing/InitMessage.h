// initMessage: builds the sharing stream's init message (type 4, framebuffer size, wire
// pixel format, UTF-16LE desktop name) that starts every viewer. A pure function.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "client/sharing/rfb/PixelFormat.h"

namespace rfb {

constexpr std::uint8_t initMessageType = 4;
constexpr std::size_t initHeaderSize = 28;

std::vector<std::uint8_t> initMessage(int width, int height, const PixelFormat& format,
                                      std::u16string_view desktopName);

}  // namespace rfb
