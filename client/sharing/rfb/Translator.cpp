/*
 * Converts rows of local-format pixels into the requested format. select() compares the two
 * formats and picks a route: a straight row copy when they match, one table indexed by the whole
 * pixel for palette and 16-bit screens, or three per-component tables for other true-colour
 * screens. It fills table_, and red_, green_ and blue_ for the three-table case, which the chosen
 * route reads. Each route takes the translator, a source stride in bytes, a width and a height,
 * and writes tightly packed output rows.
 */
#include "client/sharing/rfb/Translator.h"

#include <cstring>

namespace rfb {

namespace {

// Only these widths exist in the route tables, which are indexed by bpp / 16.
bool supportedBpp(int bpp) { return bpp == 8 || bpp == 16 || bpp == 32; }

// Byte-swaps when the two formats' byte orders differ, so the stored bytes follow eff's order
// relative to local's; e.g. a 16-bit 0x1234 becomes 0x3412. An 8-bit value has one byte and passes
// through unchanged.
std::uint32_t swapFor(const PixelFormat& eff, const PixelFormat& local, std::uint32_t v) {
    if (eff.bigEndian == local.bigEndian) return v;
    if (eff.bitsPerPixel == 16) return std::uint16_t(v << 8 | v >> 8) & 0xFFFFu;
    if (eff.bitsPerPixel == 32) return __builtin_bswap32(v);
    return v;
}

// Rounds to nearest: scale(16, 31, 63) = (1008 + 15) / 31 = 33. A zero fromMax maps to 0.
std::uint32_t scale(std::uint32_t v, std::uint32_t fromMax, std::uint32_t toMax) {
    if (fromMax == 0) return 0;
    return (v * toMax + fromMax / 2) / fromMax;
}

bool validTrueColour(const PixelFormat& pf) {
    // Shifts of 32 or more would make the shifts in the table builders and routes undefined.
    return pf.redShift < 32 && pf.greenShift < 32 && pf.blueShift < 32;
}

}  // namespace

template <typename In, typename Out>
struct Routines {
    // Records put pixels at any byte offset, so loads and stores make no alignment claim.
    static In load(const std::uint8_t* p, int i) {
        In v;
        std::memcpy(&v, p + std::size_t(i) * sizeof(In), sizeof(In));
        return v;
    }
    static void store(std::uint8_t* p, int i, Out v) { std::memcpy(p + std::size_t(i) * sizeof(Out), &v, sizeof(Out)); }
    static void oneTable(const Translator& t, const std::uint8_t* src, std::uint8_t* dst,
                         int stride, int w, int h) {
        // The whole source pixel is the index; select sized the table to cover every value of In,
        // 256 or 65536 entries.
        const std::uint32_t* table = t.table_.data();
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) store(dst, x, static_cast<Out>(table[load(src, x)]));
            // Output rows are packed at w pixels; only the source advances by stride bytes.
            dst += std::size_t(w) * sizeof(Out);
            src += stride;
        }
    }
    static void threeTable(const Translator& t, const std::uint8_t* src, std::uint8_t* dst,
                           int stride, int w, int h) {
        const std::uint32_t* r = t.red_;
        const std::uint32_t* g = t.green_;
        const std::uint32_t* b = t.blue_;
        const unsigned rs = t.local_.redShift, gs = t.local_.greenShift, bs = t.local_.blueShift;
        const std::uint32_t rm = t.local_.redMax, gm = t.local_.greenMax, bm = t.local_.blueMax;
        // Screens are mostly runs of one colour: a pixel equal to the one before reuses its
        // result instead of three lookups.
        if (w <= 0) return;  // no first pixel to start from
        for (int y = 0; y < h; ++y) {
            // The cache is seeded from each row's first pixel.
            std::uint32_t last = load(src, 0);
            Out lastOut = static_cast<Out>(r[(last >> rs) & rm] | g[(last >> gs) & gm] | b[(last >> bs) & bm]);
            for (int x = 0; x < w; ++x) {
                const std::uint32_t p = load(src, x);
                if (p != last) {
                    last = p;
                    lastOut = static_cast<Out>(r[(p >> rs) & rm] | g[(p >> gs) & gm] | b[(p >> bs) & bm]);
                }
                store(dst, x, lastOut);
            }
            dst += std::size_t(w) * sizeof(Out);
            src += stride;
        }
    }
};

namespace {

void identity(const Translator& t, const std::uint8_t* src, std::uint8_t* dst, int stride, int w,
              int h) {
    // Whole rows are copied as bytes; on this route the local and effective formats have the same
    // pixel size.
    const std::size_t rowBytes = std::size_t(w) * t.effective().bytesPerPixel();
    for (int y = 0; y < h; ++y) {
        std::memcpy(dst, src, rowBytes);
        dst += rowBytes;
        src += stride;
    }
}

// Indexed by bits-per-pixel / 16: 8 -> 0, 16 -> 1, 32 -> 2.
template <typename In>
constexpr Translator::Route oneTableRow[3] = {Routines<In, std::uint8_t>::oneTable,
                                              Routines<In, std::uint16_t>::oneTable,
                                              Routines<In, std::uint32_t>::oneTable};
template <typename In>
constexpr Translator::Route threeTableRow[3] = {Routines<In, std::uint8_t>::threeTable,
                                                Routines<In, std::uint16_t>::threeTable,
                                                Routines<In, std::uint32_t>::threeTable};
// A 32-bit local pixel cannot index a single table; that case always takes three tables.
constexpr const Translator::Route* oneTableRoutes[3] = {oneTableRow<std::uint8_t>,
                                                        oneTableRow<std::uint16_t>, nullptr};
constexpr const Translator::Route* threeTableRoutes[3] = {
    threeTableRow<std::uint8_t>, threeTableRow<std::uint16_t>, threeTableRow<std::uint32_t>};

}  // namespace

std::vector<std::uint32_t> Translator::colourMapTable(std::span<const PaletteEntry> palette,
                                                      const PixelFormat& eff,
                                                      const PixelFormat& local) {
    // The table always has 256 entries, one per 8-bit index, however short the palette is.
    std::vector<std::uint32_t> table(256);
    for (std::size_t i = 0; i < 256; ++i) {
        PaletteEntry e;
        if (i < palette.size()) {
            e = palette[i];
        } else {
            // Indices past the palette get full or zero red, green and blue from bits 0, 1 and 2
            // of the index; e.g. index 5 gives red plus blue.
            e.red = (i & 1) ? 255 : 0;
            e.green = (i & 2) ? 255 : 0;
            e.blue = (i & 4) ? 255 : 0;
        }
        // Each 0..255 component is rounded onto the effective max: red 128 with redMax 7 gives
        // (896 + 127) / 255 = 4.
        const std::uint32_t v = (std::uint32_t(e.red) * eff.redMax + 127) / 255 << eff.redShift |
                                (std::uint32_t(e.green) * eff.greenMax + 127) / 255 << eff.greenShift |
                                (std::uint32_t(e.blue) * eff.blueMax + 127) / 255 << eff.blueShift;
        table[i] = swapFor(eff, local, v);
    }
    return table;
}

bool Translator::select(const PixelFormat& local, const PixelFormat& requested,
                        std::span<const PaletteEntry> systemPalette) {
    // State is reset first, so a false return leaves kind none and no route, while effective_
    // keeps the requested format.
    kind_ = Kind::none;
    route_ = nullptr;
    table_.clear();
    local_ = local;
    effective_ = requested;
    if (!supportedBpp(local.bitsPerPixel) || !supportedBpp(requested.bitsPerPixel)) return false;
    // A palette request is served only at 8 bits: a palette screen of the same width is sent as it
    // is, and a true-colour screen is converted to wire8 true colour instead.
    if (!requested.trueColour) {
        if (requested.bitsPerPixel != 8) return false;
        if (!local.trueColour && local.bitsPerPixel == requested.bitsPerPixel) {
            kind_ = Kind::identity;
            route_ = identity;
            return true;
        }
        if (!local.trueColour) return false;
        effective_ = PixelFormat::wire8();
    }
    // Route indices come from bpp / 16: 8 gives 0, 16 gives 1 and 32 gives 2.
    const int in = local.bitsPerPixel / 16;
    const int out = effective_.bitsPerPixel / 16;
    if (!validTrueColour(effective_)) return false;
    if (!local.trueColour) {
        if (local.bitsPerPixel != 8) return false;
        // For a palette screen, one 256-entry table is built from the system palette and indexed
        // by the 8-bit pixel.
        table_ = colourMapTable(systemPalette, effective_, local);
        kind_ = Kind::colourMap;
        route_ = oneTableRoutes[0][out];
        return true;
    }
    if (!validTrueColour(local)) return false;
    // Identical true-colour formats, byte order included, need only a copy.
    if (local == effective_) {
        kind_ = Kind::identity;
        route_ = identity;
        return true;
    }
    const PixelFormat& e = effective_;
    if (local.bitsPerPixel == 16) {
        // A 16-bit screen gets 65536 entries, one per possible pixel, so each pixel costs a single
        // lookup.
        table_.resize(65536);
        for (std::uint32_t i = 0; i < 65536; ++i) {
            const std::uint32_t v =
                scale((i >> local.redShift) & local.redMax, local.redMax, e.redMax) << e.redShift |
                scale((i >> local.greenShift) & local.greenMax, local.greenMax, e.greenMax) << e.greenShift |
                scale((i >> local.blueShift) & local.blueMax, local.blueMax, e.blueMax) << e.blueShift;
            table_[i] = swapFor(e, local, v);
        }
        kind_ = Kind::oneTable;
        route_ = oneTableRoutes[in][out];
        return true;
    }
    // Three tables, one per component, each indexed by that component's local value.
    const std::size_t rn = std::size_t(local.redMax) + 1, gn = std::size_t(local.greenMax) + 1,
                      bn = std::size_t(local.blueMax) + 1;
    // The tables sit back to back: red at 0, green at rn and blue at rn + gn; e.g. an rgb888 local
    // format gives 256 + 256 + 256 entries.
    table_.resize(rn + gn + bn);
    auto build = [&](std::uint32_t* t, std::uint32_t lmax, std::uint32_t emax, unsigned eshift) {
        // Each entry already sits at its effective shift and byte order, so the route just ORs the
        // three lookups into one pixel.
        for (std::uint32_t k = 0; k <= lmax; ++k) t[k] = swapFor(e, local, scale(k, lmax, emax) << eshift);
    };
    build(table_.data(), local.redMax, e.redMax, e.redShift);
    build(table_.data() + rn, local.greenMax, e.greenMax, e.greenShift);
    build(table_.data() + rn + gn, local.blueMax, e.blueMax, e.blueShift);
    // These pointers into table_ stay valid until table_ is next cleared or resized, which the
    // next select does.
    red_ = table_.data();
    green_ = table_.data() + rn;
    blue_ = table_.data() + rn + gn;
    kind_ = Kind::threeTable;
    route_ = threeTableRoutes[in][out];
    return true;
}

}  // namespace rfb
