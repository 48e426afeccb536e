// Block comparison and buffer moves of the desktop capture: find the 32x32 blocks of a
// rectangle whose pixels differ between the new frame and the previous one (refreshing the
// previous frame as it goes), and move a copied area inside a frame. Pure functions over
// caller-owned buffers; any thread, one buffer pair at a time.
#pragma once

#include <cstdint>

#include "client/sharing/rfb/Rect.h"
#include "client/sharing/rfb/Region.h"

namespace capture {

constexpr int kBlockSize = 32;

struct FrameBuffers {
    const std::uint8_t* main = nullptr;  // the frame just grabbed
    std::uint8_t* back = nullptr;        // the previous frame; brought up to date block by block
    int width = 0;
    int height = 0;
    int bytesPerRow = 0;
    int bytesPerPixel = 4;
};

// Adds to changed every block of rect (clipped to the frame) in which some row differs, and
// copies that row and the rest of the block's rows into back.
void compareBlocks(const FrameBuffers& f, const rfb::Rect& rect, rfb::Region& changed);

// Moves the pixels of (dest - offset) to dest inside buf; both areas must lie in the frame.
// Rows are moved in the order that keeps overlapping rows intact.
void moveRect(std::uint8_t* buf, int bytesPerRow, int bytesPerPixel, const rfb::Rect& dest, rfb::Point offset);

// The DrawRect report's two parameters: left | top << 16 and right | bottom << 16, signed
// 16-bit parts.
rfb::Rect unpackReport(std::uintptr_t wParam, std::intptr_t lParam);

}  // namespace capture
