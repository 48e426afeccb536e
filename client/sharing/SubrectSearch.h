// findSubrects: the sub-rectangle search shared by RRE, CoRRE and Hextile: covers every
// pixel that differs from the background with solid rectangles, row by row, and paints
// each found rectangle with the background so it is not found twice. Works in place on a
// caller-owned buffer of packed pixels.
#pragma once

#include <cstdint>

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

}  // namespace rfb
