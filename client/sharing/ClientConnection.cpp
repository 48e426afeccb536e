/*
 * Decodes the viewer's incoming byte stream into a ViewerImage. run waits for the stream to open,
 * then calls readMessage in a loop. readMessage dispatches on the type byte to readInit,
 * readUpdate, readCutText or the events' bell, and readUpdate passes each rectangle through
 * readRect to one decoder per encoding. Until an init message succeeds, hasFramebuffer_ is false
 * and checkInside rejects every rectangle. The pixel format that readInit stores sets
 * bytesPerPixel_, cpixelKind_ and colours_, which readPixel, readPixels and readCPixel use to turn
 * wire pixels into RGB; receive_ and rgb_ are scratch buffers that only grow.
 */
#include "client/sharing/ClientConnection.h"

#include <thread>

#include "client/sharing/EncodeHexT.h"
#include "client/sharing/ZrleTile.h"
#include "client/sharing/rdr/ZlibInStream.h"
#include "client/sharing/vncEncoder.h"

namespace {

// Values of a message's first byte, as dispatched by readMessage.
constexpr std::uint8_t msgFramebufferUpdate = 0;
constexpr std::uint8_t msgSetColourMap = 1;
constexpr std::uint8_t msgBell = 2;
constexpr std::uint8_t msgServerCutText = 3;
constexpr std::uint8_t msgInit = 4;

std::u16string readUtf16(rdr::InStream& in, std::uint32_t bytes, std::size_t keepChars) {
    // Keeps at most keepChars characters and consumes the whole length, odd byte included.
    std::u16string text;
    // An odd length loses its last byte here; it is skipped below with the rest. Example: bytes 7,
    // keepChars 2 gives chars 3 and kept 2, so four bytes are read and 7 - 4 = 3 are skipped.
    const std::uint32_t chars = bytes / 2;
    const std::size_t kept = std::min<std::size_t>(chars, keepChars);
    text.reserve(kept);
    for (std::size_t i = 0; i < kept; ++i) {
        const std::uint8_t lo = in.readByte();
        const std::uint8_t hi = in.readByte();
        // Each unit is little-endian: the low byte comes first on the wire.
        text.push_back(static_cast<char16_t>(lo | hi << 8));
    }
    in.skipBytes(std::int64_t(bytes) - std::int64_t(kept) * 2);
    return text;
}

}  // namespace

ClientConnection::ClientConnection(ViewerImage& image, ViewerEvents* events)
    : ClientConnection(image, events, Limits{}) {}

ClientConnection::ClientConnection(ViewerImage& image, ViewerEvents* events, Limits limits)
    : image_(image), events_(events), limits_(limits) {}

void ClientConnection::run(rdr::JNIInStream& in, const std::atomic<bool>& stop,
                           std::chrono::milliseconds closedPoll) {
    // Each pass covers one connected period: wait for the stream to open, read until an exception
    // ends the inner loop, then wait again.
    while (!stop.load()) {
        while (in.isClosed() && !stop.load()) std::this_thread::sleep_for(closedPoll);
        if (stop.load()) break;
        // Atomic so connected() can be read from other threads; nothing here sets it back to
        // false.
        connected_ = true;
        try {
            while (!stop.load()) readMessage(in);
        } catch (const rdr::Exception&) {
            // The stream was closed under the reader: the presenter is gone or restarting.
            image_.fillWhite();
            // Invalidation only happens with a framebuffer, since width_ and height_ are 0 without
            // one.
            if (hasFramebuffer_) image_.invalidate(rfb::Rect{0, 0, width_, height_});
        } catch (const ErrorException& e) {
            if (events_) events_->warning(e.what());
            // An ErrorException ends run; every other failure lets the outer loop continue.
            return;
        } catch (const Exception& e) {
            if (events_) events_->warning(e.what());
            // Closed in the middle of a message: the viewer was stopped all the same.
            if (in.isClosed()) {
                image_.fillWhite();
                if (hasFramebuffer_) image_.invalidate(rfb::Rect{0, 0, width_, height_});
            }
        }
    }
}

void ClientConnection::readMessage(rdr::InStream& in) {
    // The type byte is read outside the try, so a failure here reaches run as an rdr::Exception,
    // the closed-stream case.
    const std::uint8_t type = in.readByte();
    try {
        switch (type) {
            case msgFramebufferUpdate: readUpdate(in); break;
            case msgSetColourMap: throw WarningException("Unhandled SetColormap message type received!\n");
            case msgBell:
                if (events_) events_->bell();
                break;
            case msgServerCutText: readCutText(in); break;
            case msgInit: readInit(in); break;
            default: throw WarningException("Unhandled message type received!\n");
        }
    } catch (const rdr::Exception&) {
        // A read failure inside a message is rethrown as QuietException instead of reaching run as
        // an rdr::Exception.
        throw QuietException("Error in ClientConnection::ReadExact");
    }
}

void ClientConnection::readInit(rdr::InStream& in) {
    // Three bytes before the width are skipped unread.
    in.skipBytes(3);
    const int w = in.readBE16();
    const int h = in.readBE16();
    std::uint8_t pf[rfb::PixelFormat::wireSize];
    in.readInto(pf, sizeof pf);
    const std::uint32_t nameLength = in.readBE32();
    // The name is consumed before any check below, so a rejected init still leaves the stream at
    // the next message.
    name_ = readUtf16(in, nameLength, limits_.maxNameChars);

    // Cleared first: if a check below throws, no framebuffer remains and checkInside rejects every
    // rectangle until a later init succeeds.
    hasFramebuffer_ = false;
    width_ = height_ = 0;
    const rfb::PixelFormat format = rfb::PixelFormat::fromWire(std::span<const std::uint8_t, 16>(pf, 16));
    if (format.bitsPerPixel != 8 && format.bitsPerPixel != 16 && format.bitsPerPixel != 32)
        throw WarningException("Unsupported pixel format in init message");
    // Multiplying as int64 keeps two 16-bit sides from overflowing int, since 65535 * 65535 is
    // about 4.3e9. With the default limit, 8192 x 8192 passes and 8193 x 8192 throws.
    if (std::int64_t(w) * h > limits_.maxPixels) throw WarningException("Framebuffer too large");
    if (!image_.resize(w, h)) throw WarningException("Error creating local image of screen.");
    // The format fields are replaced only after every check has passed, so the decoders never use
    // a rejected format.
    format_ = format;
    bytesPerPixel_ = format.bytesPerPixel();
    cpixelKind_ = static_cast<int>(rfb::zrle::cpixelKind(format));
    colours_ = rfb::ColourConverter(format);
    width_ = w;
    height_ = h;
    hasFramebuffer_ = true;
    // The whole new image is invalidated and finished as one update.
    image_.invalidate(rfb::Rect{0, 0, w, h});
    image_.updateDone();
    if (events_) events_->desktopNamed(name_);
}

void ClientConnection::readCutText(rdr::InStream& in) {
    in.skipBytes(3);
    const std::uint32_t length = in.readBE32();
    // Text past maxCutTextChars characters is consumed but dropped.
    const std::u16string text = readUtf16(in, length, limits_.maxCutTextChars);
    if (events_) events_->cutText(text);
}

void ClientConnection::checkInside(const rfb::Rect& r) const {
    // Edges are half-open: right and bottom may equal width_ and height_. On an 800-wide
    // framebuffer, right 800 passes and right 801 throws.
    if (!hasFramebuffer_ || r.left < 0 || r.top < 0 || r.right > width_ || r.bottom > height_)
        throw WarningException("Rectangle outside the framebuffer");
}

void ClientConnection::readUpdate(rdr::InStream& in) {
    // One byte before the rectangle count is skipped.
    in.skipBytes(1);
    const int count = in.readBE16();
    for (int i = 0; i < count; ++i) {
        const int x = in.readBE16();
        const int y = in.readBE16();
        const int w = in.readBE16();
        const int h = in.readBE16();
        const auto encoding = static_cast<std::int32_t>(in.readBE32());
        const rfb::Rect r = rfb::Rect::fromSize(x, y, w, h);
        readRect(in, r, encoding);
        // Each rectangle is invalidated on its own, but updateDone is called once, after all of
        // them.
        image_.invalidate(r);
    }
    image_.updateDone();
}

void ClientConnection::readRect(rdr::InStream& in, const rfb::Rect& r, std::int32_t encoding) {
    // Checked before any of the rectangle's data is read, so a bad rectangle throws before
    // anything is drawn.
    checkInside(r);
    switch (encoding) {
        case rfbenc::raw: decodeRaw(in, r); break;
        case rfbenc::copyRect: {
            const int sx = in.readBE16();
            const int sy = in.readBE16();
            // The CopyRect source, at the destination's size, must also lie inside the
            // framebuffer.
            checkInside(rfb::Rect::fromSize(sx, sy, r.width(), r.height()));
            image_.copyRect(r, {sx, sy});
            break;
        }
        case rfbenc::rre: decodeRRE(in, r, false); break;
        case rfbenc::corre: decodeRRE(in, r, true); break;
        case rfbenc::hextile: decodeHextile(in, r); break;
        case rfbenc::zrle: decodeZRLE(in, r); break;
        default: throw WarningException("Unknown rectangle encoding");
    }
}

// Any size other than 1 or 2 bytes is read as 4, which covers the 8, 16 and 32 bits that readInit
// accepts.
std::uint32_t ClientConnection::readPixel(rdr::InStream& in) {
    switch (bytesPerPixel_) {
        case 1: return colours_.rgb(in.readByte());
        case 2: return colours_.rgb(in.readRaw16());
        default: return colours_.rgb(in.readRaw32());
    }
}

void ClientConnection::readPixels(rdr::InStream& in, std::uint32_t* rgb, std::size_t n) {
    // All n pixels come in one read; receive_ grows to the largest request and never shrinks.
    const std::size_t bytes = n * bytesPerPixel_;
    if (receive_.size() < bytes) receive_.resize(bytes);
    in.readInto(receive_.data(), static_cast<int>(bytes));
    const std::uint8_t* p = receive_.data();
    switch (bytesPerPixel_) {
        case 1:
            for (std::size_t i = 0; i < n; ++i) rgb[i] = colours_.rgb(p[i]);
            break;
        case 2:
            for (std::size_t i = 0; i < n; ++i) {
                std::uint16_t v;
                // memcpy loads a pixel from any byte offset without needing an aligned read.
                std::memcpy(&v, p + 2 * i, 2);
                rgb[i] = colours_.rgb(v);
            }
            break;
        default:
            for (std::size_t i = 0; i < n; ++i) {
                std::uint32_t v;
                std::memcpy(&v, p + 4 * i, 4);
                rgb[i] = colours_.rgb(v);
            }
    }
}

void ClientConnection::decodeRaw(rdr::InStream& in, const rfb::Rect& r) {
    // Row by row: the buffer never needs more than one row of the framebuffer.
    const int w = r.width();
    // A zero-width rect reads no bytes, so it returns before any resize or empty setPixels call.
    if (w == 0) return;
    if (rgb_.size() < std::size_t(w)) rgb_.resize(std::size_t(w));
    for (int y = r.top; y < r.bottom; ++y) {
        readPixels(in, rgb_.data(), std::size_t(w));
        image_.setPixels(rfb::Rect{r.left, y, r.right, y + 1}, rgb_.data());
    }
}

void ClientConnection::decodeRRE(rdr::InStream& in, const rfb::Rect& r, bool compact) {
    // RRE layout: subrect count, background pixel, then count entries of colour and position. The
    // background fills the whole rect first.
    const std::uint32_t count = in.readBE32();
    image_.fillRect(r, readPixel(in));
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t colour = readPixel(in);
        int x, y, w, h;
        // The compact form (CoRRE) uses one byte for each offset and size, so each is at most 255.
        if (compact) {
            x = in.readByte();
            y = in.readByte();
            w = in.readByte();
            h = in.readByte();
        } else {
            x = in.readBE16();
            y = in.readBE16();
            w = in.readBE16();
            h = in.readBE16();
        }
        // Offsets are relative to the rect. Example: width 10, x 8 and w 3 give 11 > 10, which
        // throws.
        if (x + w > r.width() || y + h > r.height())
            throw WarningException("Subrectangle outside its rectangle");
        image_.fillRect(rfb::Rect::fromSize(r.left + x, r.top + y, w, h), colour);
    }
}

void ClientConnection::decodeHextile(rdr::InStream& in, const rfb::Rect& r) {
    // bg and fg persist across all tiles of the rect, starting at 0, because a tile may omit them
    // and reuse the previous values.
    std::uint32_t bg = 0, fg = 0;
    std::uint32_t tile[16 * 16];
    for (int ty = r.top; ty < r.bottom; ty += 16) {
        // Tiles are 16x16 from the top left, narrower or shorter at the right and bottom edges: a
        // 40-wide rect gives widths 16, 16 and 8.
        const int th = std::min(16, r.bottom - ty);
        for (int tx = r.left; tx < r.right; tx += 16) {
            const int tw = std::min(16, r.right - tx);
            const rfb::Rect t{tx, ty, tx + tw, ty + th};
            const std::uint8_t sub = in.readByte();
            // A raw tile carries tw*th pixels and nothing else; bg and fg keep their values for
            // later tiles.
            if (sub & hextile::raw) {
                readPixels(in, tile, std::size_t(tw) * th);
                image_.setPixels(t, tile);
                continue;
            }
            if (sub & hextile::backgroundSpecified) bg = readPixel(in);
            // The tile is filled with the background before any subrects are drawn on it.
            image_.fillRect(t, bg);
            if (sub & hextile::foregroundSpecified) fg = readPixel(in);
            if (!(sub & hextile::anySubrects)) continue;
            const int n = in.readByte();
            for (int i = 0; i < n; ++i) {
                const std::uint32_t colour = (sub & hextile::subrectsColoured) ? readPixel(in) : fg;
                const std::uint8_t xy = in.readByte();
                const std::uint8_t wh = in.readByte();
                // Each byte holds two nibbles: x high and y low, then width-1 high and height-1
                // low. Example: xy 0x35 and wh 0x21 give x 3, y 5, 3 wide and 2 high.
                const int sx = xy >> 4, sy = xy & 15, sw = (wh >> 4) + 1, sh = (wh & 15) + 1;
                if (sx + sw > tw || sy + sh > th) throw WarningException("Hextile subrectangle outside its tile");
                image_.fillRect(rfb::Rect::fromSize(tx + sx, ty + sy, sw, sh), colour);
            }
        }
    }
}

std::uint32_t ClientConnection::readCPixel(rdr::InStream& in) {
    using rfb::zrle::CPixel;
    // Three-byte compact pixels apply only at 4 bytes per pixel with a kind other than full;
    // otherwise a whole pixel is read.
    if (bytesPerPixel_ != 4 || static_cast<CPixel>(cpixelKind_) == CPixel::full) return readPixel(in);
    const std::uint32_t b0 = in.readByte(), b1 = in.readByte(), b2 = in.readByte();
    const std::uint32_t v = b0 | b1 << 8 | b2 << 16;
    // The low three bytes are used as they are, or else moved up one byte. Example: bytes 0x11,
    // 0x22, 0x33 give v 0x332211, or 0x33221100 for the high kind.
    return colours_.rgb(static_cast<CPixel>(cpixelKind_) == CPixel::low3 ? v : v << 8);
}

void ClientConnection::decodeZRLE(rdr::InStream& in, const rfb::Rect& r) {
    // A 32-bit length comes first, then that many zlib bytes holding every tile of the rect; all
    // tile data below is read through zis.
    const std::uint32_t length = in.readBE32();
    rdr::ZlibInStream zis;
    zis.attachTo(&in, length);
    // Stack scratch holds one 64x64 tile, and 128 palette entries, the most that seven bits of
    // paletteSize can give.
    std::uint32_t tile[64 * 64];
    std::uint32_t palette[128];
    for (int ty = r.top; ty < r.bottom; ty += 64) {
        const int th = std::min(64, r.bottom - ty);
        for (int tx = r.left; tx < r.right; tx += 64) {
            const int tw = std::min(64, r.right - tx);
            const rfb::Rect t{tx, ty, tx + tw, ty + th};
            const int n = tw * th;
            const std::uint8_t mode = zis.readByte();
            // Mode byte: the top bit selects RLE and the low seven bits give the palette size.
            // Packed palettes allow at most 16 entries, and RLE with one entry is refused.
            const bool rle = mode & 128;
            const int paletteSize = mode & 127;
            if ((!rle && paletteSize > 16) || (rle && paletteSize == 1))
                throw WarningException("Invalid ZRLE subencoding");
            for (int i = 0; i < paletteSize; ++i) palette[i] = readCPixel(zis);
            if (!rle) {
                if (paletteSize == 0) {
                    // Palette size 0 without RLE means every pixel is sent as a compact pixel.
                    for (int i = 0; i < n; ++i) tile[i] = readCPixel(zis);
                } else if (paletteSize == 1) {
                    // A one-entry palette is a solid tile, filled directly without using the tile
                    // buffer.
                    image_.fillRect(t, palette[0]);
                    continue;
                } else if (paletteSize <= 16) {
                    const int bits = rfb::zrle::packedBits(paletteSize);
                    const unsigned mask = (1u << bits) - 1;
                    for (int y = 0; y < th; ++y) {
                        // left and byte restart on each row, so every row begins on a byte
                        // boundary and unused bits at a row's end are dropped.
                        int left = 0;
                        unsigned byte = 0;
                        for (int x = 0; x < tw; ++x) {
                            if (left == 0) {
                                byte = zis.readByte();
                                left = 8;
                            }
                            left -= bits;
                            // Indices come from the high bits down: with 2 bits, byte 0x6C gives
                            // 1, 2, 3 and 0.
                            const unsigned idx = (byte >> left) & mask;
                            if (idx >= unsigned(paletteSize)) throw WarningException("ZRLE palette index out of range");
                            tile[y * tw + x] = palette[idx];
                        }
                    }
                } else {
                    throw WarningException("Invalid ZRLE subencoding");
                }
            } else {
                if (paletteSize == 1) throw WarningException("Invalid ZRLE subencoding");
                for (int i = 0; i < n;) {
                    std::uint32_t colour;
                    int len = 1;
                    bool run = true;
                    // Plain RLE gives each run its colour. Palette RLE sends an index byte whose
                    // top bit says whether a length follows; without it the index is a single
                    // pixel.
                    if (paletteSize == 0) {
                        colour = readCPixel(zis);
                    } else {
                        const std::uint8_t idx = zis.readByte();
                        if ((idx & 127) >= paletteSize) throw WarningException("ZRLE palette index out of range");
                        colour = palette[idx & 127];
                        run = idx & 128;
                    }
                    if (run) {
                        std::uint8_t b;
                        // The run length is 1 plus every length byte, continuing while a byte is
                        // 255: bytes 255 and 4 give 260.
                        do {
                            b = zis.readByte();
                            len += b;
                            // Checked after each byte, so a run never fills past the tile's n
                            // pixels.
                            if (len > n - i) throw WarningException("ZRLE run past the end of its tile");
                        } while (b == 255);
                    }
                    std::fill(tile + i, tile + i + len, colour);
                    i += len;
                }
            }
            image_.setPixels(t, tile);
        }
    }
    // Called after the last tile, before the next rectangle header is read from in.
    zis.drain();
}
