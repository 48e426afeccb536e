// DESIGN: a rect is translated whole first, so the colours can be ranked by how often they
// occur before any tile is written. Every tile's palette is put in that rank order: a glyph
// drawn in the same colours then gives the same index bytes in every tile, which deflate
// turns into back-references (first-seen order gave different bytes for the same glyph in
// every tile). Each tile takes the subencoding with the smallest estimate; the estimates
// count what deflate keeps, not raw bytes (see costs()). All per-call state lives in a
// workspace taken from a spare list, so rects of one update can be encoded in parallel.
#include "client/sharing/EncodeZRLE.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "client/sharing/RecordWriter.h"
#include "client/sharing/ZrleTile.h"
#include "client/sharing/rdr/MemOutStream.h"
#include "client/sharing/rdr/ZlibOutStream.h"

namespace rfb::zrle {

namespace {

// Palette of up to 127 values found through a 4096-slot open-addressing hash (a direct
// table for 8-bit pixels), put in canonical order once the tile has been scanned. Only the
// slots used by a tile are cleared for the next one.
template <typename T>
class TilePalette {
public:
    TilePalette() {
        slots_.fill(-1);
        direct_.fill(-1);
    }

    void reset() {
        if constexpr (sizeof(T) == 1)
            for (int i = 0; i < size_; ++i) direct_[seen_[i]] = -1;
        for (int s : used_) slots_[s] = -1;
        used_.clear();
        size_ = 0;
        count_ = 0;
    }
    // Enters v; past 127 entries new values only raise the count.
    void insert(T v) {
        if (count_ > maxPalette) return;  // already over: the palette is dropped
        if constexpr (sizeof(T) == 1) {
            if (direct_[v] >= 0) return;
            ++count_;
            if (size_ == maxPalette) return;
            direct_[v] = static_cast<std::int16_t>(size_);
            seen_[size_++] = v;
            return;
        }
        int s = hash(v);
        while (slots_[s] >= 0) {
            if (seen_[slots_[s]] == v) return;
            s = (s + 1) & 4095;
        }
        ++count_;
        if (size_ == maxPalette) return;
        slots_[s] = static_cast<std::int16_t>(size_);
        used_.push_back(s);
        seen_[size_++] = v;
    }
    // Orders the entries by key (smaller first, ties by value) and renumbers them.
    template <typename Key>
    void canonicalise(Key key) {
        std::array<std::uint8_t, maxPalette> order;
        for (int i = 0; i < size_; ++i) order[i] = static_cast<std::uint8_t>(i);
        std::sort(order.begin(), order.begin() + size_, [&](std::uint8_t a, std::uint8_t b) {
            const auto ka = key(seen_[a]), kb = key(seen_[b]);
            return ka != kb ? ka < kb : seen_[a] < seen_[b];
        });
        for (int i = 0; i < size_; ++i) {
            values_[i] = seen_[order[i]];
            renumber_[order[i]] = static_cast<std::uint8_t>(i);
        }
    }
    void keepFirstSeen() {
        for (int i = 0; i < size_; ++i) {
            values_[i] = seen_[i];
            renumber_[i] = static_cast<std::uint8_t>(i);
        }
    }
    T firstSeen(int i) const { return seen_[i]; }
    // The palette is the first n values of top (which holds every entry); each entry's
    // index is rank(value).
    template <typename V, typename Rank>
    void usePrefix(const V* top, int n, Rank rank) {
        for (int i = 0; i < n; ++i) values_[i] = static_cast<T>(top[i]);
        for (int i = 0; i < size_; ++i) renumber_[i] = static_cast<std::uint8_t>(rank(seen_[i]));
    }
    std::uint8_t index(T v) const { return renumber_[position(v)]; }
    int size() const { return size_; }
    int count() const { return count_; }
    T value(int i) const { return values_[i]; }

private:
    static int hash(T v) {
        const std::uint32_t p = v;
        return static_cast<int>((p ^ (p >> 17)) & 4095);
    }
    int position(T v) const {
        if constexpr (sizeof(T) == 1) return direct_[v];
        int s = hash(v);
        while (seen_[slots_[s]] != v) s = (s + 1) & 4095;
        return slots_[s];
    }
    std::array<std::int16_t, 4096> slots_;
    std::array<std::int16_t, 256> direct_;
    std::array<T, maxPalette> seen_{};    // first-seen order
    std::array<T, maxPalette> values_{};  // the order written
    std::array<std::uint8_t, maxPalette> renumber_{};
    std::vector<int> used_;
    int size_ = 0;
    int count_ = 0;
};

}  // namespace

// Everything one encodeRect call writes to.
struct Workspace {
    rdr::MemOutStream mem{1 << 16};
    std::vector<std::uint8_t> pixels;   // the rect in the wire format, rows packed
    std::vector<std::uint32_t> counts;  // per 8- or 16-bit value: pixels of the rect
    std::vector<std::uint16_t> rank;    // per value: 0 for the most frequent colour
    std::vector<std::uint16_t> present;
    TilePalette<std::uint8_t> palette8;
    TilePalette<std::uint16_t> palette16;
    TilePalette<std::uint32_t> palette32;
    alignas(4) std::uint8_t tile[64 * 64 * 4 + 4];

    template <typename T>
    TilePalette<T>& palette() {
        if constexpr (sizeof(T) == 1) return palette8;
        else if constexpr (sizeof(T) == 2) return palette16;
        else return palette32;
    }
};

}  // namespace rfb::zrle

namespace {

using rfb::zrle::CPixel;
using rfb::zrle::TilePalette;
using rfb::zrle::Workspace;

template <typename T>
inline void writeCPixel(rdr::OutStream& out, T v, CPixel kind) {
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

inline void writeRunLength(rdr::OutStream& out, int len) {
    len -= 1;
    while (len >= 255) {
        out.writeByte(255);
        len -= 255;
    }
    out.writeByte(static_cast<std::uint8_t>(len));
}

// Ranks the 8- or 16-bit values of the rect by frequency (ties by value), so every tile can
// order its palette the same way. Only the values present are touched afterwards.
template <typename T>
void rankColours(Workspace& ws, const T* px, std::size_t n) {
    static_assert(sizeof(T) <= 2);
    constexpr std::size_t values = std::size_t(1) << (8 * sizeof(T));
    if (ws.counts.size() != values) {
        ws.counts.assign(values, 0);
        ws.rank.assign(values, 0);
    }
    ws.present.clear();
    for (std::size_t i = 0; i < n; ++i)
        if (ws.counts[px[i]]++ == 0) ws.present.push_back(px[i]);
    std::sort(ws.present.begin(), ws.present.end(), [&](std::uint16_t a, std::uint16_t b) {
        return ws.counts[a] != ws.counts[b] ? ws.counts[a] > ws.counts[b] : a < b;
    });
    for (std::size_t i = 0; i < ws.present.size(); ++i) {
        ws.rank[ws.present[i]] = static_cast<std::uint16_t>(std::min<std::size_t>(i, 0xFFFF));
        ws.counts[ws.present[i]] = 0;
    }
}

// Tiles with a colour ranked past this are photo-like: their palette stays in first-seen
// order, which follows the picture and gave fewer bytes there than the ranking.
constexpr int kRareRank = 1024;

template <typename T>
void encodeTile(T* data, int w, int h, rdr::OutStream& out, CPixel kind, int b, Workspace& ws) {
    TilePalette<T>& pal = ws.palette<T>();
    T* end = data + w * h;
    *end = static_cast<T>(~end[-1]);  // sentinel: every run stops at the tile's end

    pal.reset();
    int runs = 0, singles = 0, longRuns = 0;
    for (T* p = data; p < end;) {
        const T pix = *p;
        if (p[1] == pix) {
            T* q = p + 2;
            while (*q == pix) ++q;
            ++runs;
            longRuns += static_cast<int>(q - p) > 2;
            p = q;
        } else {
            ++singles;
            ++p;
        }
        pal.insert(pix);
    }

    if (pal.count() == 1) {
        out.writeByte(1);
        writeCPixel(out, data[0], kind);
        return;
    }

    // Estimates of what each choice leaves after deflate. Runs of a plain or palette RLE
    // tile repeat wherever the screen repeats (text, rules, window edges); a raw tile's
    // pixels are counted at full size. Runs of one or two pixels are written as that many
    // index bytes in palette RLE, so only longer ones cost a length byte.
    //
    // A palette RLE tile whose colours are all among the rect's 127 most frequent ones gets
    // the prefix of that ranking as its palette, colours the tile does not use included:
    // every colour then has the same index in every such tile, and the palette itself is a
    // prefix of the one before, which deflate sends as one back-reference.
    enum class Choice { raw, plainRle, paletteRle, packed } choice = Choice::raw;
    int best = w * h * b;
    const int plainRle = (b + 1) * (runs + singles);
    if (plainRle < best) {
        best = plainRle;
        choice = Choice::plainRle;
    }
    int paletteSize = 0;
    int top = 0;     // one past the highest rank of the tile's colours
    int prefix = 0;  // size of the ranked prefix palette, 0 when a colour is not in it
    if (pal.count() <= rfb::zrle::maxPalette) {
        paletteSize = pal.size();
        if constexpr (sizeof(T) <= 2) {
            top = 0;
            for (int i = 0; i < paletteSize; ++i)
                top = std::max(top, ws.rank[pal.firstSeen(i)] + 1);
            if (top <= rfb::zrle::maxPalette) prefix = top;
        }
        const int body = 2 * longRuns + 2 * (runs - longRuns) + singles;
        const int paletteRle = (prefix ? 4 : b * paletteSize) + body;
        if (paletteRle < best) {
            best = paletteRle;
            choice = Choice::paletteRle;
        }
        if (paletteSize < 17) {
            const int bits = rfb::zrle::packedBits(paletteSize);
            const int packed = b * paletteSize + (w * bits + 7) / 8 * h;
            if (packed < best) {
                best = packed;
                choice = Choice::packed;
            }
        }
        if (choice != Choice::paletteRle && choice != Choice::packed) paletteSize = 0;
    }
    if (paletteSize > 0) {
        if constexpr (sizeof(T) <= 2) {
            if (choice == Choice::paletteRle && prefix) {
                pal.usePrefix(ws.present.data(), prefix, [&](T v) { return ws.rank[v]; });
                paletteSize = prefix;
            } else if (top > kRareRank) {
                pal.keepFirstSeen();
            } else {
                pal.canonicalise([&](T v) { return ws.rank[v]; });
            }
        } else {
            pal.canonicalise([](T v) { return v; });
        }
    }

    const bool rle = choice == Choice::plainRle || choice == Choice::paletteRle;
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
                T last = row[0];
                unsigned lastIndex = pal.index(last);
                for (int x = 0; x < w; ++x) {
                    if (row[x] != last) {
                        last = row[x];
                        lastIndex = pal.index(last);
                    }
                    acc = acc << bits | lastIndex;
                    filled += bits;
                    if (filled == 8) {
                        out.writeByte(static_cast<std::uint8_t>(acc));
                        acc = 0;
                        filled = 0;
                    }
                }
                if (filled) out.writeByte(static_cast<std::uint8_t>(acc << (8 - filled)));
            }
            break;
        }
        case Choice::raw:
            if (kind == CPixel::full) {
                out.writeFrom(data, w * h * static_cast<int>(sizeof(T)));
            } else {
                for (T* p = data; p < end; ++p) writeCPixel(out, *p, kind);
            }
            break;
    }
}

template <typename T>
void encodeTiles(const std::uint8_t* pixels, int width, int height, CPixel kind, Workspace& ws, rdr::OutStream& out) {
    const T* px = reinterpret_cast<const T*>(pixels);
    if constexpr (sizeof(T) <= 2) rankColours<T>(ws, px, std::size_t(width) * height);
    const int b = kind == CPixel::full ? static_cast<int>(sizeof(T)) : 3;
    T* tile = reinterpret_cast<T*>(ws.tile);
    for (int ty = 0; ty < height; ty += rfb::zrle::tileSize) {
        const int th = std::min(rfb::zrle::tileSize, height - ty);
        for (int tx = 0; tx < width; tx += rfb::zrle::tileSize) {
            const int tw = std::min(rfb::zrle::tileSize, width - tx);
            for (int y = 0; y < th; ++y)
                std::memcpy(tile + y * tw, px + std::size_t(ty + y) * width + tx, std::size_t(tw) * sizeof(T));
            encodeTile<T>(tile, tw, th, out, kind, b, ws);
        }
    }
}

}  // namespace

template <class Family>
EncodeZRLE<Family>::EncodeZRLE() : level_(Z_DEFAULT_COMPRESSION), strategy_(Z_DEFAULT_STRATEGY) {}

template <class Family>
EncodeZRLE<Family>::~EncodeZRLE() = default;

template <class Family>
std::size_t EncodeZRLE<Family>::requiredBufferSize(int w, int h) {
    return std::size_t(w) * (this->bitsPerPixel() / 8) * std::size_t(h) * 3 / 2 + 28;
}

template <class Family>
std::unique_ptr<Workspace> EncodeZRLE<Family>::takeWorkspace() {
    {
        std::lock_guard lock(spareMutex_);
        if (!spare_.empty()) {
            auto w = std::move(spare_.back());
            spare_.pop_back();
            return w;
        }
    }
    return std::make_unique<Workspace>();
}

template <class Family>
void EncodeZRLE<Family>::giveBack(std::unique_ptr<Workspace> w) {
    std::lock_guard lock(spareMutex_);
    spare_.push_back(std::move(w));
}

template <class Family>
std::size_t EncodeZRLE<Family>::encodeRect(const rfb::ImageView& source, std::span<std::uint8_t> dest,
                                           const rfb::Rect& rect) {
    if (!this->usable(source, rect)) return 0;
    std::unique_ptr<Workspace> ws = takeWorkspace();
    std::size_t written = 0;
    try {
        const int bpp = this->bitsPerPixel() / 8;
        ws->pixels.resize(std::size_t(rect.width()) * rect.height() * bpp);
        this->translateRect(source, ws->pixels.data(), rect);
        const CPixel kind = rfb::zrle::cpixelKind(this->effectiveFormat());
        ws->mem.reset();
        {
            // Every rect is its own zlib stream, so a viewer can start at any update.
            rdr::ZlibOutStream zos(&ws->mem, 0, level_, strategy_);
            switch (bpp) {
                case 1: encodeTiles<std::uint8_t>(ws->pixels.data(), rect.width(), rect.height(), kind, *ws, zos); break;
                case 2: encodeTiles<std::uint16_t>(ws->pixels.data(), rect.width(), rect.height(), kind, *ws, zos); break;
                case 4: encodeTiles<std::uint32_t>(ws->pixels.data(), rect.width(), rect.height(), kind, *ws, zos); break;
                default: throw rdr::Exception("ZRLE: unsupported pixel width");
            }
            zos.flush();
        }
        rfb::RecordWriter out(dest);
        this->writeHeader(out, rect, rfbenc::zrle);
        out.be32(static_cast<std::uint32_t>(ws->mem.size()));
        out.bytes(ws->mem.bytes(), ws->mem.size());
        written = out.written();
    } catch (const rdr::Exception&) {
        written = 0;
    }
    giveBack(std::move(ws));
    return written;
}

template class EncodeZRLE<vncEncoder>;
template class EncodeZRLE<WSEncoder>;
