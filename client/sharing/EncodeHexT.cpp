/*
 * Encodes rectangles as Hextile records. After the rect header, each 16x16 tile (smaller at the
 * right and bottom edges) gets a subencoding byte, followed as needed by a background, a
 * foreground and subrects, or else its raw pixels. encodeTiles remembers the last background and
 * foreground sent within the rect and omits them when unchanged, matching decodeHextile, which
 * keeps both between tiles. tile_ receives each tile's translated pixels and subrects_ stages
 * subrect bytes, so a tile can still switch to Raw by rewinding the writer.
 */
#include "client/sharing/EncodeHexT.h"

#include "client/sharing/RecordWriter.h"
#include "client/sharing/SubrectSearch.h"

template <class Family>
std::size_t EncodeHexT<Family>::requiredBufferSize(int w, int h) {
    // One subencoding byte per tile, over-counted: 32 x 32 gives 3 x 3 = 9 bytes for 4 tiles. The
    // raw pixels and one header are added on top.
    return std::size_t(w / 16 + 1) * std::size_t(h / 16 + 1) +
           std::size_t(w) * std::size_t(h) * this->bitsPerPixel() / 8 + vncEncoder::headerSize;
}

template <class Family>
std::size_t EncodeHexT<Family>::encodeRect(const rfb::ImageView& source, std::span<std::uint8_t> dest,
                                           const rfb::Rect& rect) {
    if (!this->usable(source, rect)) return 0;
    switch (this->bitsPerPixel()) {
        case 8: return encodeTiles8(source, dest, rect);
        case 16: return encodeTiles16(source, dest, rect);
        case 32: return encodeTiles32(source, dest, rect);
        default: return this->encodeRaw(source, dest, rect);
    }
}

template <class Family>
std::size_t EncodeHexT<Family>::encodeTiles8(const rfb::ImageView& s, std::span<std::uint8_t> d, const rfb::Rect& r) {
    return encodeTiles<std::uint8_t>(s, d, r);
}
template <class Family>
std::size_t EncodeHexT<Family>::encodeTiles16(const rfb::ImageView& s, std::span<std::uint8_t> d, const rfb::Rect& r) {
    return encodeTiles<std::uint16_t>(s, d, r);
}
template <class Family>
std::size_t EncodeHexT<Family>::encodeTiles32(const rfb::ImageView& s, std::span<std::uint8_t> d, const rfb::Rect& r) {
    return encodeTiles<std::uint32_t>(s, d, r);
}

template <class Family>
template <typename T>
std::size_t EncodeHexT<Family>::encodeTiles(const rfb::ImageView& source, std::span<std::uint8_t> dest,
                                            const rfb::Rect& rect) {
    try {
        rfb::RecordWriter out(dest);
        this->writeHeader(out, rect, rfbenc::hextile);
        // pixels views tile_ as the current pixel type; translateRect refills it for each tile.
        T* pixels = reinterpret_cast<T*>(tile_);
        // Both start invalid, so the first tile of every rect states its background.
        bool bgValid = false, fgValid = false;
        T lastBg = 0, lastFg = 0;
        for (int ty = rect.top; ty < rect.bottom; ty += 16) {
            const int th = std::min(16, rect.bottom - ty);
            for (int tx = rect.left; tx < rect.right; tx += 16) {
                const int tw = std::min(16, rect.right - tx);
                const rfb::Rect tile{tx, ty, tx + tw, ty + th};
                const int n = tw * th;
                this->translateRect(source, tile_, tile);

                // Up to two colours with their counts; a third ends the count.
                T c1 = pixels[0], c2 = 0;
                int n1 = 0, n2 = 0;
                bool many = false;
                // c1 is the first pixel and c2 the first different one. A third colour sets many
                // and stops the count, leaving n1 and n2 partial.
                for (int i = 0; i < n; ++i) {
                    if (pixels[i] == c1) {
                        ++n1;
                    } else if (n2 == 0) {
                        c2 = pixels[i];
                        n2 = 1;
                    } else if (pixels[i] == c2) {
                        ++n2;
                    } else {
                        many = true;
                        break;
                    }
                }
                T bg = c1, fg = c2;
                // The more frequent colour becomes background, with ties going to c2: pixels A, B,
                // B, A give n1 2 and n2 2, so bg is B.
                if (n2 >= n1) {
                    bg = c2;
                    fg = c1;
                }
                if (n2 == 0) bg = c1;

                const std::size_t tileStart = out.written();
                // The flags byte is reserved now and filled in once every flag is known.
                std::uint8_t* flagsAt = out.reserve(1);
                std::uint8_t flags = 0;
                if (!bgValid || bg != lastBg) {
                    flags |= hextile::backgroundSpecified;
                    out.pixel(bg);
                    lastBg = bg;
                    bgValid = true;
                }
                // A single-colour tile carries only its flags and, when it changed, the
                // background.
                if (n2 == 0) {
                    *flagsAt = flags;
                    continue;
                }
                flags |= hextile::anySubrects;
                if (!many) {
                    if (!fgValid || fg != lastFg) {
                        flags |= hextile::foregroundSpecified;
                        out.pixel(fg);
                        lastFg = fg;
                        fgValid = true;
                    }
                } else {
                    // With three or more colours, each subrect carries its own colour and no
                    // foreground is sent.
                    flags |= hextile::subrectsColoured;
                }
                // Sub-rectangles go to the side first: a tile that ends up Raw must not have
                // needed more room than Raw on the way.
                const std::size_t rawBytes = std::size_t(n) * sizeof(T);
                // Bytes per subrect: position and size, plus a pixel when coloured.
                const std::size_t each = many ? sizeof(T) + 2 : 2;
                std::size_t subBytes = 0;
                int count = 0;
                const bool fits = rfb::findSubrects<T>(pixels, tw, th, bg, [&](T c, int x, int y, int sw, int sh) {
                    // The search stops once the subrects would exceed the raw size. At 8 bits, a
                    // full tile has 256 raw bytes, room for 128 plain subrects.
                    if (subBytes + each > rawBytes) return false;
                    std::uint8_t* q = subrects_ + subBytes;
                    if (many) {
                        std::memcpy(q, &c, sizeof(T));
                        q += sizeof(T);
                    }
                    // Packs the inverse of decodeHextile: x 3, y 5, 3 wide and 2 high give 0x35
                    // and 0x21.
                    q[0] = std::uint8_t(x << 4 | y);
                    q[1] = std::uint8_t((sw - 1) << 4 | (sh - 1));
                    subBytes += each;
                    ++count;
                    return true;
                });
                if (fits) {
                    *flagsAt = flags;
                    out.u8(std::uint8_t(count));
                    out.bytes(subrects_, subBytes);
                    continue;
                }
                // No smaller than Raw: send the tile's pixels, and forget both colours.
                out.rewind(tileStart);
                out.u8(hextile::raw);
                // The tile's pixels are translated directly into the reserved output.
                this->translateRect(source, out.reserve(rawBytes), tile);
                // The rewound background no longer matches what was sent, so the next tile
                // restates both colours.
                bgValid = fgValid = false;
            }
        }
        return out.written();
    } catch (const rdr::Exception&) {
        return 0;
    }
}

template class EncodeHexT<vncEncoder>;
template class EncodeHexT<WSEncoder>;
