// DESIGN: an 8- or 16-bit rect is coded in two passes. The first translates and scans it
// tile by tile, counting the colours of the tiles that can have a palette, so they can be
// ranked by how often they occur before any tile is written. Every tile's palette is put in
// that rank order: a glyph drawn in the same colours then gives the same index bytes in every
// tile, which deflate turns into back-references (first-seen order gave different bytes for
// the same glyph in every tile). The second pass writes each tile in the subencoding with the
// smallest estimate; the estimates count what deflate keeps, not raw bytes. All per-call
// state lives in a workspace taken from a spare list, so rects of one update can be encoded
// in parallel.
#include "client/sharing/EncodeZRLE.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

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
    // Enters a run of len pixels of v and adds len to v's tally; past 127 entries new
    // values only raise the count.
    void insert(T v, std::uint32_t len) {
        if (count_ > maxPalette) return;  // already over: the palette is dropped
        if constexpr (sizeof(T) == 1) {
            if (direct_[v] >= 0) {
                tally_[direct_[v]] += len;
                return;
            }
            ++count_;
            if (size_ == maxPalette) return;
            direct_[v] = static_cast<std::int16_t>(size_);
            tally_[size_] = len;
            seen_[size_++] = v;
            return;
        }
        int s = hash(v);
        while (slots_[s] >= 0) {
            if (seen_[slots_[s]] == v) {
                tally_[slots_[s]] += len;
                return;
            }
            s = (s + 1) & 4095;
        }
        ++count_;
        if (size_ == maxPalette) return;
        slots_[s] = static_cast<std::int16_t>(size_);
        used_.push_back(s);
        tally_[size_] = len;
        seen_[size_++] = v;
    }
    // Orders the entries by key (smaller first, ties by value) and renumbers them. Keys are
    // taken once each; palettes are small, so an insertion sort does.
    template <typename Key>
    void canonicalise(Key key) {
        std::array<std::uint64_t, maxPalette> order;  // key (24 bits), value (32), first-seen place (8)
        for (int i = 0; i < size_; ++i) {
            const std::uint64_t k = std::uint64_t(static_cast<std::uint32_t>(key(seen_[i]))) << 40 |
                                    std::uint64_t(seen_[i]) << 8 | static_cast<std::uint64_t>(i);
            int j = i;
            for (; j > 0 && order[j - 1] > k; --j) order[j] = order[j - 1];
            order[j] = k;
        }
        for (int i = 0; i < size_; ++i) {
            const int at = static_cast<int>(order[i] & 0xFF);
            values_[i] = seen_[at];
            renumber_[at] = static_cast<std::uint8_t>(i);
        }
    }
    void keepFirstSeen() {
        for (int i = 0; i < size_; ++i) {
            values_[i] = seen_[i];
            renumber_[i] = static_cast<std::uint8_t>(i);
        }
    }
    T firstSeen(int i) const { return seen_[i]; }
    std::uint32_t tally(int i) const { return tally_[i]; }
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
    std::array<std::uint32_t, maxPalette> tally_{};  // pixels of each entry
    std::vector<int> used_;
    int size_ = 0;
    int count_ = 0;
};

}  // namespace

// The tile bytes of a rect not yet deflated, with the offsets where the zlib level changes.
class TileBytes : public rdr::MemOutStream {
public:
    TileBytes() : rdr::MemOutStream(1 << 16) {}
    struct Mark {
        std::size_t at;
        int level;
    };
    void start(int level) {
        reset();
        startLevel = level;
        marks.clear();
    }
    bool setLevel(int level) {
        const int current = marks.empty() ? startLevel : marks.back().level;
        if (level != current) marks.push_back({size(), level});
        return true;
    }
    int startLevel = 6;
    std::vector<Mark> marks;
};

// What a scan of one tile found: its runs (of two pixels or more, and of more than two),
// single pixels, and how many colours (past 127 only that there are more).
struct TileStats {
    int runs = 0, singles = 0, longRuns = 0, colours = 0;
    std::uint32_t paletteAt = 0;  // its palette's first value in Workspace::saved
    std::uint32_t runsAt = 0;     // its first run in Workspace::runs
    bool runsKept = false;        // whether its runs are there
};

// Tiles of at most this many runs (single pixels included) keep them from the scan as
// value << 16 | length - 1, so the writing pass need not read the pixels again.
constexpr int kKeptRuns = 384;

// Everything one encodeRect call writes to.
struct Workspace {
    rdr::MemOutStream mem{1 << 16};
    // Kept from rect to rect and restarted, made again when the level or strategy changes.
    std::unique_ptr<rdr::ZlibOutStream> zlib;
    int zlibLevel = 0, zlibStrategy = 0;
    // zlib levels for tiles that may have a palette and for those of many colours
    int textLevel = 6, pictureLevel = 6;
    TileBytes raw;                                // the tiles undeflated, for a spread rect
    const Workspace* ranking = nullptr;           // whose rank and present to use, if not ours
    std::vector<std::vector<std::uint8_t>> parts;  // a spread rect's deflated parts
    std::vector<std::uint8_t> pixels;   // the rect in the wire format, tile after tile
    std::vector<TileStats> stats;       // per tile of the rect
    std::vector<std::uint16_t> saved;   // the palettes of those tiles, first-seen order
    std::vector<std::uint32_t> runs;    // the runs of tiles of few runs
    std::vector<std::uint32_t> counts;  // per 8- or 16-bit value: pixels in palette tiles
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
using rfb::zrle::TileStats;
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

// The end of a run of pix that continues at q: the first pixel from q on that differs (the
// sentinel at end differs from the pixel before it). Long runs are passed over eight bytes at
// a time, which counts on full screens where most tiles are solid or nearly so.
template <typename T>
inline T* runEnd(T* q, const T* end, T pix) {
    if (*q != pix) return q;
    ++q;
    constexpr std::ptrdiff_t perWord = 8 / sizeof(T);
    constexpr std::uint64_t spread = sizeof(T) == 1 ? 0x0101010101010101ull
                                     : sizeof(T) == 2 ? 0x0001000100010001ull
                                                      : 0x0000000100000001ull;
    const std::uint64_t same = spread * pix;
    std::uint64_t word;
    while (end - q >= perWord && (std::memcpy(&word, q, 8), word == same)) q += perWord;
    while (*q == pix) ++q;
    return q;
}

// The zlib level of tiles with more colours than a palette holds when the rect's level is
// higher; measured on the fixture screens (BENCHMARKS.md).
constexpr int kPictureLevel = 4;

// Tiles with a colour ranked past this are photo-like: their palette stays in first-seen
// order, which follows the picture and gave fewer bytes there than the ranking.
constexpr int kRareRank = 1024;

template <typename T>
void startCounting(Workspace& ws) {
    constexpr std::size_t values = std::size_t(1) << (8 * sizeof(T));
    if (ws.counts.size() != values) {
        ws.counts.assign(values, 0);
        ws.rank.assign(values, 0);
    }
    ws.present.clear();
}

// Ranks the counted values by frequency (ties by value), so every tile can order its
// palette the same way. Only the first kRareRank + 1 places are told apart: a tile with a
// colour past kRareRank keeps first-seen order whatever that colour's exact place, so the
// rest get one rank past it and need no sorting (a photo has tens of thousands of colours).
inline void rankColours(Workspace& ws) {
    std::uint32_t* counts = ws.counts.data();
    auto before = [counts](std::uint16_t a, std::uint16_t b) {
        return counts[a] != counts[b] ? counts[a] > counts[b] : a < b;
    };
    const std::size_t ranked = std::min<std::size_t>(ws.present.size(), kRareRank + 1);
    if (ws.present.size() > ranked)
        std::nth_element(ws.present.begin(), ws.present.begin() + static_cast<std::ptrdiff_t>(ranked),
                         ws.present.end(), before);
    std::sort(ws.present.begin(), ws.present.begin() + static_cast<std::ptrdiff_t>(ranked), before);
    for (std::size_t i = 0; i < ws.present.size(); ++i) {
        ws.rank[ws.present[i]] = static_cast<std::uint16_t>(std::min<std::size_t>(i, kRareRank + 1));
        counts[ws.present[i]] = 0;
    }
}

// Scans a tile whose sentinel pixel is in place: runs, and the colours in first-seen
// order with the pixels of each in the palette.
template <typename T>
TileStats analyseTile(T* data, int w, int h, TilePalette<T>& pal, std::vector<std::uint32_t>* runs) {
    T* end = data + w * h;
    *end = static_cast<T>(~end[-1]);  // sentinel: every run stops at the tile's end
    pal.reset();
    TileStats st;
    if (runs) st.runsAt = static_cast<std::uint32_t>(runs->size());
    int n = 0;
    for (T* p = data; p < end;) {
        const T pix = *p;
        T* q = runEnd(p + 1, end, pix);
        const int len = static_cast<int>(q - p);
        if (len == 1) {
            ++st.singles;
        } else {
            ++st.runs;
            st.longRuns += len > 2;
        }
        if constexpr (sizeof(T) <= 2)
            if (runs && ++n <= rfb::zrle::kKeptRuns) runs->push_back(std::uint32_t(pix) << 16 | std::uint32_t(len - 1));
        pal.insert(pix, static_cast<std::uint32_t>(len));
        p = q;
    }
    st.colours = pal.count();
    if (runs) {
        st.runsKept = n <= rfb::zrle::kKeptRuns;
        if (!st.runsKept) runs->resize(st.runsAt);
    }
    return st;
}

// Calls f(pixel, length) for the runs of a tile: from the kept runs, or by a scan.
template <typename T, typename F>
void forEachRun(T* data, int w, int h, const Workspace& ws, const TileStats& st, F f) {
    if (st.runsKept) {
        const std::uint32_t* r = ws.runs.data() + st.runsAt;
        const int n = st.runs + st.singles;
        for (int i = 0; i < n; ++i) f(static_cast<T>(r[i] >> 16), static_cast<int>(r[i] & 0xFFFF) + 1);
        return;
    }
    T* end = data + w * h;
    *end = static_cast<T>(~end[-1]);
    for (T* p = data; p < end;) {
        T* q = runEnd(p + 1, end, *p);
        f(*p, static_cast<int>(q - p));
        p = q;
    }
}

// Writes a tile analysed into st, with its palette in the workspace's palette and the
// ranking of the workspace that ranked the rect's colours.
template <typename T, typename Out>
void writeTile(T* data, int w, int h, Out& out, CPixel kind, int b, Workspace& ws,
               const TileStats& st) {
    TilePalette<T>& pal = ws.palette<T>();
    const Workspace& rk = ws.ranking ? *ws.ranking : ws;
    T* end = data + w * h;
    const int runs = st.runs, singles = st.singles, longRuns = st.longRuns;

    if (st.colours == 1) {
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
    if (st.colours <= rfb::zrle::maxPalette) {
        paletteSize = pal.size();
        if constexpr (sizeof(T) <= 2) {
            top = 0;
            for (int i = 0; i < paletteSize; ++i)
                top = std::max(top, rk.rank[pal.firstSeen(i)] + 1);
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
                pal.usePrefix(rk.present.data(), prefix, [&](T v) { return rk.rank[v]; });
                paletteSize = prefix;
            } else if (top > kRareRank) {
                pal.keepFirstSeen();
            } else {
                pal.canonicalise([&](T v) { return rk.rank[v]; });
            }
        } else {
            pal.canonicalise([](T) { return 0; });  // by value
        }
    }

    // Picture tiles (more colours than a palette holds, or colours rare in the rect) repeat
    // little, so deflate's long searches find little in them: a shorter search saves time
    // and on the photo fixture even bytes. Text tiles keep the rect's level.
    out.setLevel(st.colours > rfb::zrle::maxPalette || top > kRareRank ? ws.pictureLevel : ws.textLevel);

    const bool rle = choice == Choice::plainRle || choice == Choice::paletteRle;
    out.writeByte(static_cast<std::uint8_t>(paletteSize + (rle ? 128 : 0)));
    for (int i = 0; i < paletteSize; ++i) writeCPixel(out, pal.value(i), kind);

    switch (choice) {
        case Choice::paletteRle:
            forEachRun(data, w, h, ws, st, [&](T pix, int len) {
                const std::uint8_t idx = pal.index(pix);
                if (len <= 2) {
                    out.writeByte(idx);
                    if (len == 2) out.writeByte(idx);
                } else {
                    out.writeByte(idx | 128);
                    writeRunLength(out, len);
                }
            });
            break;
        case Choice::plainRle:
            forEachRun(data, w, h, ws, st, [&](T pix, int len) {
                writeCPixel(out, pix, kind);
                writeRunLength(out, len);
            });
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

// Calls f(x, y, w, h) for the tiles of a width x height rect, row by row.
template <typename F>
void forEachTile(int width, int height, F f) {
    for (int ty = 0; ty < height; ty += rfb::zrle::tileSize) {
        const int th = std::min(rfb::zrle::tileSize, height - ty);
        for (int tx = 0; tx < width; tx += rfb::zrle::tileSize) f(tx, ty, std::min(rfb::zrle::tileSize, width - tx), th);
    }
}

// translate(x, y, w, h, dest) writes a tile of the rect in the wire format, rows packed.
// 8- and 16-bit rects are translated tile by tile into one buffer (each tile followed by a
// spare pixel for the run sentinel) and analysed while the tile is in the cache; the colours
// of tiles that can have a palette are counted from their palettes' tallies (analysePass),
// then ranked, and the tiles are written in a second pass (writePass). 32-bit pixels are not
// ranked, so each tile is translated, analysed and written at once.
template <typename T, typename Translate>
void analysePass(int width, int height, Workspace& ws, Translate translate) {
    TilePalette<T>& pal = ws.palette<T>();
    const std::size_t tiles = std::size_t((width + rfb::zrle::tileSize - 1) / rfb::zrle::tileSize) *
                              std::size_t((height + rfb::zrle::tileSize - 1) / rfb::zrle::tileSize);
    ws.pixels.resize((std::size_t(width) * height + tiles) * sizeof(T));
    ws.stats.clear();
    ws.saved.clear();
    ws.runs.clear();
    startCounting<T>(ws);
    std::uint32_t* counts = ws.counts.data();
    T* at = reinterpret_cast<T*>(ws.pixels.data());
    forEachTile(width, height, [&](int x, int y, int w, int h) {
        translate(x, y, w, h, reinterpret_cast<std::uint8_t*>(at));
        TileStats st = analyseTile<T>(at, w, h, pal, &ws.runs);
        if (st.colours <= rfb::zrle::maxPalette) {
            st.paletteAt = static_cast<std::uint32_t>(ws.saved.size());
            for (int i = 0; i < pal.size(); ++i) {
                const T v = pal.firstSeen(i);
                ws.saved.push_back(v);
                if (counts[v] == 0) ws.present.push_back(v);
                counts[v] += pal.tally(i);
            }
        }
        ws.stats.push_back(st);
        at += w * h + 1;
    });
}

template <typename T, typename Out>
void writePass(int width, int height, CPixel kind, Workspace& ws, Out& out) {
    const int b = kind == CPixel::full ? static_cast<int>(sizeof(T)) : 3;
    TilePalette<T>& pal = ws.palette<T>();
    T* at = reinterpret_cast<T*>(ws.pixels.data());
    const TileStats* st = ws.stats.data();
    forEachTile(width, height, [&](int, int, int w, int h) {
        pal.reset();
        if (st->colours <= rfb::zrle::maxPalette)
            for (int i = 0; i < st->colours; ++i) pal.insert(static_cast<T>(ws.saved[st->paletteAt + i]), 0);
        writeTile<T, Out>(at, w, h, out, kind, b, ws, *st);
        at += w * h + 1;
        ++st;
    });
}

template <typename T, typename Out, typename Translate>
void encodeTiles(int width, int height, CPixel kind, Workspace& ws, Out& out, Translate translate) {
    if constexpr (sizeof(T) == 4) {
        const int b = kind == CPixel::full ? static_cast<int>(sizeof(T)) : 3;
        TilePalette<T>& pal = ws.palette<T>();
        T* tile = reinterpret_cast<T*>(ws.tile);
        forEachTile(width, height, [&](int x, int y, int w, int h) {
            translate(x, y, w, h, ws.tile);
            const TileStats st = analyseTile<T>(tile, w, h, pal, nullptr);
            writeTile<T, Out>(tile, w, h, out, kind, b, ws, st);
        });
    } else {
        analysePass<T>(width, height, ws, translate);
        rankColours(ws);
        writePass<T>(width, height, kind, ws, out);
    }
}

// The tiles of a rect cut into bands of whole tile rows, one workspace each: translated and
// analysed side by side, their counts joined and ranked once, written side by side, and the
// bands' tile bytes joined in order into the first workspace's raw, exactly the bytes
// encodeTiles would write for the whole rect.
template <typename T, typename Translate>
void encodeTilesInBands(int width, int height, CPixel kind, std::vector<Workspace*>& band, int textLevel,
                        const vncEncoder::Runner& run, Translate translate) {
    const int n = static_cast<int>(band.size());
    const int tileRows = (height + rfb::zrle::tileSize - 1) / rfb::zrle::tileSize;
    auto top = [&](int k) { return std::min(height, tileRows * k / n * rfb::zrle::tileSize); };
    std::vector<char> failed(static_cast<std::size_t>(n), 0);
    auto each = [&](auto phase) {
        run(n, [&](int k) {
            try {
                phase(k);
            } catch (...) {
                failed[k] = 1;
            }
        });
        for (char f : failed)
            if (f) throw rdr::Exception("ZRLE: a band failed");
    };
    for (int k = 0; k < n; ++k) {
        band[k]->raw.start(textLevel);
        band[k]->ranking = k == 0 ? nullptr : band[0];
    }
    if constexpr (sizeof(T) <= 2) {
        each([&](int k) {
            const int y0 = top(k);
            analysePass<T>(width, top(k + 1) - y0, *band[k],
                           [&](int x, int y, int w, int h, std::uint8_t* to) { translate(x, y0 + y, w, h, to); });
        });
        // Join the counts into the first band's (each band's are left zero for the next use).
        Workspace& main = *band[0];
        for (int k = 1; k < n; ++k) {
            for (std::uint16_t v : band[k]->present) {
                if (main.counts[v] == 0) main.present.push_back(v);
                main.counts[v] += band[k]->counts[v];
                band[k]->counts[v] = 0;
            }
        }
        rankColours(main);
        each([&](int k) { writePass<T>(width, top(k + 1) - top(k), kind, *band[k], band[k]->raw); });
    } else {
        each([&](int k) {
            const int y0 = top(k);
            encodeTiles<T>(width, top(k + 1) - y0, kind, *band[k], band[k]->raw,
                           [&](int x, int y, int w, int h, std::uint8_t* to) { translate(x, y0 + y, w, h, to); });
        });
    }
    // Join the bands' bytes and level marks; a band starts at the text level.
    rfb::zrle::TileBytes& raw = band[0]->raw;
    for (int k = 1; k < n; ++k) {
        const rfb::zrle::TileBytes& more = band[k]->raw;
        const std::size_t base = raw.size();
        raw.setLevel(more.startLevel);
        raw.writeFrom(more.bytes(), static_cast<int>(more.size()));
        for (const auto& m : more.marks) raw.marks.push_back({base + m.at, m.level});
    }
    for (int k = 1; k < n; ++k) band[k]->ranking = nullptr;
}

// Runs deflate over what zs holds into out (grown as needed) from used on.
void deflateToVector(z_stream& zs, std::vector<std::uint8_t>& out, std::size_t& used, int flush) {
    do {
        if (out.size() - used < 65536) out.resize(std::max<std::size_t>(out.size() * 2, used + 65536));
        zs.next_out = out.data() + used;
        zs.avail_out = static_cast<uInt>(out.size() - used);
        const int rc = deflate(&zs, flush);
        if (rc != Z_OK && rc != Z_BUF_ERROR) throw rdr::Exception("ZRLE: deflate failed");
        used = out.size() - zs.avail_out;
    } while (zs.avail_out == 0 || zs.avail_in != 0);
}

// Deflates raw[begin, end) as part k of one zlib stream: part 0 opens the stream with its
// header, later parts are raw deflate that may refer to the 32 KB before them (the inflater
// has those bytes in its window), and every part ends with a sync flush, on a byte
// boundary, so the parts joined are one stream. The level changes of the marks apply as in
// ZlibOutStream::setLevel (between levels 4 to 9 only).
void deflatePart(const rfb::zrle::TileBytes& raw, std::size_t begin, std::size_t end, bool first, int strategy,
                 std::vector<std::uint8_t>& out) {
    auto levelAt = [&](std::size_t at) {
        int level = raw.startLevel;
        for (const auto& m : raw.marks)
            if (m.at <= at) level = m.level;
        return level;
    };
    int level = levelAt(begin);
    z_stream zs{};
    if (deflateInit2(&zs, level, Z_DEFLATED, first ? 15 : -15, 8, strategy) != Z_OK)
        throw rdr::Exception("ZRLE: deflateInit failed");
    std::size_t used = 0;
    try {
        const std::uint8_t* bytes = raw.bytes();
        if (!first) {
            const std::size_t from = begin > 32768 ? begin - 32768 : 0;
            if (deflateSetDictionary(&zs, bytes + from, static_cast<uInt>(begin - from)) != Z_OK)
                throw rdr::Exception("ZRLE: deflateSetDictionary failed");
        }
        std::size_t at = begin;
        for (const auto& m : raw.marks) {
            if (m.at <= begin || m.at >= end) continue;
            if (m.level == level || m.level < 4 || m.level > 9 || level < 4) continue;
            zs.next_in = const_cast<std::uint8_t*>(bytes + at);
            zs.avail_in = static_cast<uInt>(m.at - at);
            deflateToVector(zs, out, used, Z_NO_FLUSH);
            // Same matcher: only the search limits change, no block is ended.
            if (deflateParams(&zs, m.level, strategy) != Z_OK) throw rdr::Exception("ZRLE: deflateParams failed");
            level = m.level;
            at = m.at;
        }
        zs.next_in = const_cast<std::uint8_t*>(bytes + at);
        zs.avail_in = static_cast<uInt>(end - at);
        deflateToVector(zs, out, used, Z_SYNC_FLUSH);
    } catch (...) {
        deflateEnd(&zs);
        throw;
    }
    deflateEnd(&zs);
    out.resize(used);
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
        auto translate = [&](int x, int y, int w, int h, std::uint8_t* dest) {
            this->translateRect(source, dest, {rect.left + x, rect.top + y, rect.left + x + w, rect.top + y + h});
        };
        const CPixel kind = rfb::zrle::cpixelKind(this->effectiveFormat());
        ws->mem.reset();
        {
            // Every rect is its own zlib stream, so a viewer can start at any update.
            if (!ws->zlib || ws->zlibLevel != level_ || ws->zlibStrategy != strategy_) {
                ws->zlib.reset();  // a failed make leaves none behind
                ws->zlib = std::make_unique<rdr::ZlibOutStream>(&ws->mem, 0, level_, strategy_);
                ws->zlibLevel = level_;
                ws->zlibStrategy = strategy_;
            } else {
                ws->zlib->restart();
            }
            rdr::ZlibOutStream& zos = *ws->zlib;
            ws->textLevel = level_ == Z_DEFAULT_COMPRESSION ? 6 : level_;
            ws->pictureLevel = ws->textLevel >= kPictureLevel ? kPictureLevel : ws->textLevel;
            switch (bpp) {
                case 1: encodeTiles<std::uint8_t>(rect.width(), rect.height(), kind, *ws, zos, translate); break;
                case 2: encodeTiles<std::uint16_t>(rect.width(), rect.height(), kind, *ws, zos, translate); break;
                case 4: encodeTiles<std::uint32_t>(rect.width(), rect.height(), kind, *ws, zos, translate); break;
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
    // A failed encode may leave colour counts behind; its workspace is dropped, not reused.
    if (written > 0) giveBack(std::move(ws));
    return written;
}

template <class Family>
std::size_t EncodeZRLE<Family>::encodeRectSpread(const rfb::ImageView& source, std::span<std::uint8_t> dest,
                                                 const rfb::Rect& rect, int parts, const vncEncoder::Runner& run) {
    // Below this many tile bytes per deflated part the dictionaries and flushes are not worth
    // it; bands of fewer pixels than this are not worth their set-up.
    constexpr std::size_t kMinPart = 128 * 1024;
    constexpr long kMinBandPixels = 256 * 256;
    if (!this->usable(source, rect)) return 0;
    const int tileRows = (rect.height() + rfb::zrle::tileSize - 1) / rfb::zrle::tileSize;
    const long pixels = static_cast<long>(rect.width()) * rect.height();
    const int bands = static_cast<int>(std::clamp<long>(std::min<long>(pixels / kMinBandPixels, tileRows), 1, std::max(parts, 1)));
    std::vector<std::unique_ptr<Workspace>> owned;
    for (int k = 0; k < bands; ++k) owned.push_back(takeWorkspace());
    std::vector<Workspace*> band;
    for (auto& w : owned) band.push_back(w.get());
    Workspace& ws = *band[0];
    std::size_t written = 0;
    try {
        const int bpp = this->bitsPerPixel() / 8;
        auto translate = [&](int x, int y, int w, int h, std::uint8_t* to) {
            this->translateRect(source, to, {rect.left + x, rect.top + y, rect.left + x + w, rect.top + y + h});
        };
        const CPixel kind = rfb::zrle::cpixelKind(this->effectiveFormat());
        for (Workspace* w : band) {
            w->textLevel = level_ == Z_DEFAULT_COMPRESSION ? 6 : level_;
            w->pictureLevel = w->textLevel >= kPictureLevel ? kPictureLevel : w->textLevel;
        }
        const int text = ws.textLevel;
        switch (bpp) {
            case 1: encodeTilesInBands<std::uint8_t>(rect.width(), rect.height(), kind, band, text, run, translate); break;
            case 2: encodeTilesInBands<std::uint16_t>(rect.width(), rect.height(), kind, band, text, run, translate); break;
            case 4: encodeTilesInBands<std::uint32_t>(rect.width(), rect.height(), kind, band, text, run, translate); break;
            default: throw rdr::Exception("ZRLE: unsupported pixel width");
        }
        const std::size_t total = ws.raw.size();
        const int n = static_cast<int>(std::clamp<std::size_t>(total / kMinPart, 1, static_cast<std::size_t>(std::max(parts, 1))));
        ws.parts.resize(static_cast<std::size_t>(n));
        std::vector<char> failed(static_cast<std::size_t>(n), 0);
        auto job = [&](int k) {
            try {
                ws.parts[k].clear();
                deflatePart(ws.raw, total * k / n, total * (k + 1) / n, k == 0, strategy_, ws.parts[k]);
            } catch (...) {
                failed[k] = 1;  // the whole rect fails, as any failed rect
            }
        };
        if (n > 1) run(n, job);
        else job(0);
        std::size_t length = 0;
        for (int k = 0; k < n; ++k) {
            if (failed[k]) throw rdr::Exception("ZRLE: a part failed");
            length += ws.parts[k].size();
        }
        rfb::RecordWriter out(dest);
        this->writeHeader(out, rect, rfbenc::zrle);
        out.be32(static_cast<std::uint32_t>(length));
        for (int k = 0; k < n; ++k) out.bytes(ws.parts[k].data(), ws.parts[k].size());
        written = out.written();
    } catch (const rdr::Exception&) {
        written = 0;
    } catch (const std::bad_alloc&) {
        written = 0;
    }
    // A failed encode may leave colour counts behind; its workspaces are dropped, not reused.
    if (written == 0) return 0;
    for (auto& w : owned) giveBack(std::move(w));
    return written;
}

template class EncodeZRLE<vncEncoder>;
template class EncodeZRLE<WSEncoder>;
