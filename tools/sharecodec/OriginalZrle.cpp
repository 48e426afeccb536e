// DESIGN: a faithful copy of the earlier tile coder (first-seen palettes, raw byte counts as
// estimates, translation tile by tile, a fresh zlib stream per rect at the default level);
// only the plumbing around it differs, writing one whole update into the caller's vector.
#include "tools/sharecodec/OriginalZrle.h"

#include <algorithm>
#include <array>

#include "client/sharing/ZrleTile.h"
#include "client/sharing/rdr/ZlibOutStream.h"

namespace {

using rfb::zrle::CPixel;

// Set of the distinct pixel values of one tile, kept in the order first seen. Byte pixels use a
// direct 256-entry table; wider ones use an open-addressed table of 4096 slots with linear
// probing. reset must run before each tile and insert fills the set. index may only be asked for
// values already stored, since its probe stops only on a match.
template <typename T>
class FirstSeenPalette {
public:
    // -1 marks an empty entry in both tables; after this only reset clears them, touching just the
    // entries the last tile used.
    FirstSeenPalette() {
        slots_.fill(-1);
        direct_.fill(-1);
    }
    void reset() {
        // Byte pixels are recorded in direct_ only, so each stored value's entry is cleared and
        // used_ stays empty for them.
        if constexpr (sizeof(T) == 1)
            for (int i = 0; i < size_; ++i) direct_[values_[i]] = -1;
        for (int s : used_) slots_[s] = -1;
        used_.clear();
        size_ = 0;
        count_ = 0;
    }
    void insert(T v) {
        // Once count_ exceeds maxPalette the tile cannot use a palette, so further values are not
        // even looked up; count_ thus never goes past maxPalette + 1.
        if (count_ > rfb::zrle::maxPalette) return;
        if constexpr (sizeof(T) == 1) {
            if (direct_[v] >= 0) return;
            ++count_;
            // A new value past a full palette is still counted, which puts count_ over the limit,
            // but it is not stored.
            if (size_ == rfb::zrle::maxPalette) return;
            direct_[v] = static_cast<std::int16_t>(size_);
            values_[size_++] = v;
            return;
        }
        int s = hash(v);
        while (slots_[s] >= 0) {
            if (values_[slots_[s]] == v) return;
            s = (s + 1) & 4095;
        }
        ++count_;
        if (size_ == rfb::zrle::maxPalette) return;
        slots_[s] = static_cast<std::int16_t>(size_);
        used_.push_back(s);
        values_[size_++] = v;
    }
    // The index is the value's position in first-seen order, which is what the palette encodings
    // write.
    std::uint8_t index(T v) const {
        if constexpr (sizeof(T) == 1) return static_cast<std::uint8_t>(direct_[v]);
        int s = hash(v);
        while (values_[slots_[s]] != v) s = (s + 1) & 4095;
        return static_cast<std::uint8_t>(slots_[s]);
    }
    int size() const { return size_; }
    int count() const { return count_; }
    T value(int i) const { return values_[i]; }

private:
    // Mixes the bits from 17 up into the low 12 bits to pick a slot; a 16-bit value simply uses
    // its low 12 bits.
    static int hash(T v) {
        const std::uint32_t p = v;
        return static_cast<int>((p ^ (p >> 17)) & 4095);
    }
    std::array<std::int16_t, 4096> slots_;
    std::array<std::int16_t, 256> direct_;
    std::array<T, rfb::zrle::maxPalette> values_{};
    // Slot numbers filled since the last reset, so reset clears only those rather than all 4096.
    std::vector<int> used_;
    int size_ = 0;
    // Distinct values seen, stored or not; size_ counts only the stored ones.
    int count_ = 0;
};

// Writes one CPIXEL: 8- and 16-bit pixels as they are, 32-bit ones as the three bytes the kind
// selects, or all four bytes for a full kind.
template <typename T>
void writeCPixel(rdr::OutStream& out, T v, CPixel kind) {
    if constexpr (sizeof(T) == 1) {
        out.writeByte(v);
    } else if constexpr (sizeof(T) == 2) {
        out.writeRaw16(v);
    } else {
        switch (kind) {
            case CPixel::low3: out.writeRaw24Low(v); break;
            case CPixel::high3: out.writeRaw24High(v); break;
            default: out.writeRaw32(v);
        }
    }
}

// Writes the length minus one as 255 bytes while it is at least 255, then one final byte below
// 255. For example, 300 becomes 299, written as 255 then 44, and a length of 1 is a single 0.
void writeRunLength(rdr::OutStream& out, int len) {
    len -= 1;
    while (len >= 255) {
        out.writeByte(255);
        len -= 255;
    }
    out.writeByte(static_cast<std::uint8_t>(len));
}

// Picks the cheapest of raw, plain RLE, palette RLE and packed palette for one translated tile
// from byte-count estimates. It then writes the subencoding byte, any palette and the tile body; b
// is the bytes per CPIXEL. data must have room for one pixel past w*h.
template <typename T>
void encodeTile(T* data, int w, int h, rdr::OutStream& out, CPixel kind, int b, FirstSeenPalette<T>& pal) {
    // The pixel after the tile is set to the complement of the last pixel, so it always differs
    // from it. Every run scan below therefore stops at the tile's end without a bounds check.
    T* end = data + w * h;
    *end = static_cast<T>(~end[-1]);
    pal.reset();
    int runs = 0, singles = 0;
    // One pass counts runs of two or more pixels and single pixels and collects the distinct
    // colours.
    for (T* p = data; p < end;) {
        const T pix = *p;
        if (p[1] == pix) {
            T* q = p + 2;
            while (*q == pix) ++q;
            ++runs;
            p = q;
        } else {
            ++singles;
            ++p;
        }
        pal.insert(pix);
    }
    // A one-colour tile is sent as subencoding 1 followed by that colour.
    if (pal.count() == 1) {
        out.writeByte(1);
        writeCPixel(out, data[0], kind);
        return;
    }
    enum class Choice { raw, plainRle, paletteRle, packed } choice = Choice::raw;
    // Raw costs b bytes per pixel and stays the choice when no estimate beats it.
    int best = w * h * b;
    // Plain RLE costs one CPIXEL and at least one length byte per run, single pixels included.
    const int plainRle = (b + 1) * (runs + singles);
    if (plainRle < best) {
        best = plainRle;
        choice = Choice::plainRle;
    }
    int paletteSize = 0;
    if (pal.count() <= rfb::zrle::maxPalette) {
        paletteSize = pal.size();
        // Palette RLE costs the palette, plus two bytes per run (an index with the top bit set and
        // one length byte) and one byte per single pixel. A run of two is later sent as two bare
        // indices, also two bytes.
        const int paletteRle = b * paletteSize + 2 * runs + singles;
        if (paletteRle < best) {
            best = paletteRle;
            choice = Choice::paletteRle;
        }
        // Packed indices need at most 16 colours. Each row is padded to a whole byte, which this
        // estimate leaves out.
        if (paletteSize < 17) {
            const int packed = b * paletteSize + (w * h * rfb::zrle::packedBits(paletteSize)) / 8;
            if (packed < best) {
                best = packed;
                choice = Choice::packed;
            }
        }
        // Raw and plain RLE carry no palette, so the subencoding byte must count zero colours for
        // them.
        if (choice != Choice::paletteRle && choice != Choice::packed) paletteSize = 0;
    }
    const bool rle = choice == Choice::plainRle || choice == Choice::paletteRle;
    // Subencoding values: 0 is raw, 128 plain RLE, the palette size means packed, and the palette
    // size plus 128 means palette RLE.
    out.writeByte(static_cast<std::uint8_t>(paletteSize + (rle ? 128 : 0)));
    for (int i = 0; i < paletteSize; ++i) writeCPixel(out, pal.value(i), kind);
    switch (choice) {
        case Choice::paletteRle:
            for (T* p = data; p < end;) {
                const T pix = *p;
                T* q = p + 1;
                while (*q == pix) ++q;
                const int len = static_cast<int>(q - p);
                const std::uint8_t idx = pal.index(pix);
                // Runs of one or two pixels are no dearer as repeated bare indices than as an
                // index plus a length byte.
                if (len <= 2) {
                    out.writeByte(idx);
                    if (len == 2) out.writeByte(idx);
                } else {
                    out.writeByte(idx | 128);
                    writeRunLength(out, len);
                }
                p = q;
            }
            break;
        case Choice::plainRle:
            for (T* p = data; p < end;) {
                const T pix = *p;
                T* q = p + 1;
                while (*q == pix) ++q;
                writeCPixel(out, pix, kind);
                writeRunLength(out, static_cast<int>(q - p));
                p = q;
            }
            break;
        case Choice::packed: {
            const int bits = rfb::zrle::packedBits(paletteSize);
            for (int y = 0; y < h; ++y) {
                const T* row = data + y * w;
                unsigned acc = 0;
                int filled = 0;
                // The last pixel's index is cached, so a row of repeated pixels costs one palette
                // lookup.
                T last = row[0];
                unsigned lastIndex = pal.index(last);
                for (int x = 0; x < w; ++x) {
                    if (row[x] != last) {
                        last = row[x];
                        lastIndex = pal.index(last);
                    }
                    // Indices fill a byte from its top bits down. A byte is flushed only when
                    // exactly 8 bits are filled, so bits must divide 8.
                    acc = acc << bits | lastIndex;
                    filled += bits;
                    if (filled == 8) {
                        out.writeByte(static_cast<std::uint8_t>(acc));
                        acc = 0;
                        filled = 0;
                    }
                }
                // A partly filled last byte of a row is shifted to its top bits. For example,
                // 2-bit indices on a 5-pixel row leave 2 bits, sent as acc << 6.
                if (filled) out.writeByte(static_cast<std::uint8_t>(acc << (8 - filled)));
            }
            break;
        }
        case Choice::raw:
            // With full CPIXELs the translated tile already has the wire layout and goes out as
            // one block.
            if (kind == CPixel::full) {
                out.writeFrom(data, w * h * static_cast<int>(sizeof(T)));
            } else {
                for (T* p = data; p < end; ++p) writeCPixel(out, *p, kind);
            }
            break;
    }
}

// Each tile of at most tileSize by tileSize pixels is translated into tileBuf and encoded at once,
// tiles taken row by row. Tiles at the right and bottom edges are narrower or shorter.
template <typename T>
void encodeTiles(const rfb::Translator& tr, const rfb::ImageView& source, std::uint8_t* tileBuf, rdr::OutStream& out) {
    // One palette per thread, kept across calls so its tables are not rebuilt for each tile.
    static thread_local FirstSeenPalette<T> palette;
    const CPixel kind = rfb::zrle::cpixelKind(tr.effective());
    // b is 3 for the 3-byte CPIXEL kinds, otherwise the pixel's full size.
    const int b = kind == CPixel::full ? static_cast<int>(sizeof(T)) : 3;
    T* pixels = reinterpret_cast<T*>(tileBuf);
    for (int ty = 0; ty < source.height; ty += rfb::zrle::tileSize) {
        const int th = std::min(rfb::zrle::tileSize, source.height - ty);
        for (int tx = 0; tx < source.width; tx += rfb::zrle::tileSize) {
            const int tw = std::min(rfb::zrle::tileSize, source.width - tx);
            // The tile is written tightly packed, tw pixels per row, which is how encodeTile
            // indexes it.
            tr.translate(source.at(tx, ty), tileBuf, source.bytesPerRow, tw, th);
            encodeTile<T>(pixels, tw, th, out, kind, b, palette);
        }
    }
}

// Appends a 16-bit value, most significant byte first.
void be16(std::vector<std::uint8_t>& out, unsigned v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

}  // namespace

bool OriginalZrle::select(const rfb::PixelFormat& local, const rfb::PixelFormat& wire) {
    return translator_.select(local, wire);
}

void OriginalZrle::encodeScreen(const rfb::ImageView& source, std::vector<std::uint8_t>& out) {
    // Each call starts a fresh zlib stream, so no dictionary carries over between updates.
    mem_.reset();
    {
        // The stream lives in its own scope, so it is flushed and closed before mem_'s size and
        // bytes are read.
        rdr::ZlibOutStream zos(&mem_);
        switch (translator_.effective().bitsPerPixel) {
            case 8: encodeTiles<std::uint8_t>(translator_, source, tile_, zos); break;
            case 16: encodeTiles<std::uint16_t>(translator_, source, tile_, zos); break;
            default: encodeTiles<std::uint32_t>(translator_, source, tile_, zos); break;
        }
        zos.flush();
    }
    // FramebufferUpdate header: message type 0, one padding byte and a 16-bit count of one
    // rectangle. The rectangle follows, at 0,0 with the source's size.
    out.insert(out.end(), {0, 0, 0, 1});
    be16(out, 0);
    be16(out, 0);
    be16(out, static_cast<unsigned>(source.width));
    be16(out, static_cast<unsigned>(source.height));
    // Encoding 16 is ZRLE; the 32-bit big-endian length of the zlib data follows it.
    out.insert(out.end(), {0, 0, 0, 16});
    const std::size_t n = mem_.size();
    out.insert(out.end(), {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                           static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)});
    out.insert(out.end(), mem_.bytes(), mem_.bytes() + n);
}
