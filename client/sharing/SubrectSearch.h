// findSubrects: the sub-rectangle search shared by RRE, CoRRE and Hextile: covers every
// pixel that differs from the background with solid rectangles, row by row, and paints
// each found rectangle with the background so it is not found twice. Works in place on a
// caller-owned buffer of packed pixels.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace rfb {

// emit(colour, x, y, w, h) returns false to stop the search early (the caller's size limit).
// Returns false when stopped, true when every pixel was covered.
template <typename T, typename Emit>
bool findSubrects(T* data, int w, int h, T bg, Emit&& emit) {
    for (int y = 0; y < h; ++y) {
        T* row = data + std::ptrdiff_t(y) * w;
        for (int x = 0; x < w; ++x) {
            const T c = row[x];
            if (c == bg) continue;
            // Extent of the first row.
            int firstWidth = 1;
            while (x + firstWidth < w && row[x + firstWidth] == c) ++firstWidth;
            // Walk down while the column keeps the colour, measuring each row's extent up to
            // the narrowest seen so far.
            int minWidth = firstWidth;
            int leading = 1;  // leading rows at least firstWidth wide
            bool leadingDone = false;
            int j = y + 1;
            for (; j < h; ++j) {
                const T* r = data + std::ptrdiff_t(j) * w;
                if (r[x] != c) break;
                int e = 1;
                while (e < minWidth && r[x + e] == c) ++e;
                if (!leadingDone && e >= firstWidth)
                    ++leading;
                else
                    leadingDone = true;
                if (e < minWidth) minWidth = e;
            }
            const int rows = j - y;
            int sw = minWidth, sh = rows;
            if (std::int64_t(firstWidth) * leading > std::int64_t(minWidth) * rows) {
                sw = firstWidth;
                sh = leading;
            }
            if (!emit(c, x, y, sw, sh)) return false;
            for (int yy = y; yy < y + sh; ++yy) {
                T* r = data + std::ptrdiff_t(yy) * w + x;
                for (int xx = 0; xx < sw; ++xx) r[xx] = bg;
            }
        }
    }
    return true;
}

// The sub-rectangle list of RRE and CoRRE: for each rectangle its pixel, then x, y, w and h
// big-endian in `coordBytes` bytes each (2 for RRE, 1 for CoRRE). Returns false as soon as the
// list would exceed `limit` bytes: the caller then sends Raw, which is no larger.
template <typename T>
bool collectSubrects(T* pixels, int w, int h, T bg, std::size_t limit, int coordBytes,
                     std::vector<std::uint8_t>& out, std::uint32_t& count) {
    const std::size_t each = sizeof(T) + 4 * std::size_t(coordBytes);
    out.clear();
    count = 0;
    return findSubrects<T>(pixels, w, h, bg, [&](T c, int x, int y, int sw, int sh) {
        if (out.size() + each > limit) return false;
        const std::size_t at = out.size();
        out.resize(at + each);
        std::uint8_t* q = out.data() + at;
        std::memcpy(q, &c, sizeof(T));
        q += sizeof(T);
        for (int v : {x, y, sw, sh}) {
            for (int b = coordBytes - 1; b >= 0; --b) *q++ = std::uint8_t(v >> (8 * b));
        }
        ++count;
        return true;
    });
}

}  // namespace rfb
