// DESIGN: each line (a row for vertical scrolls, a column for horizontal ones) of the area
// is hashed in both frames. Every new line votes for the shifts that would bring an old line
// with the same hash to its place; lines that occur many times in the old frame (blank rows,
// rules) are left out, as they would vote for every shift. The shift with most votes is then
// checked pixel by pixel, and the longest run of consecutive lines that match exactly is the
// copy. A false hash match can therefore cost time, never a wrong picture.
#include "client/sharing/desktop/ScrollDetect.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <vector>

namespace capture {

namespace {

constexpr int kMaxSameHash = 4;  // an old line seen more often than this does not vote
constexpr int kMinVotes = 4;
constexpr long kMaxSidewaysArea = 1L << 20;

std::uint64_t mix(std::uint64_t h, std::uint64_t v) {
    h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    return h * 0xFF51AFD7ED558CCDull;
}

// Hashes every fourth 8-byte word (and the tail): the hash only proposes shifts, which are
// then checked on every pixel, so a cheaper hash costs at most a failed check.
std::uint64_t hashBytes(const std::uint8_t* p, std::size_t n) {
    std::uint64_t h = 0x84222325CBF29CE4ull;
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        std::uint64_t v;
        std::memcpy(&v, p + i, 8);
        h = mix(h, v);
    }
    for (; i + 8 <= n; i += 8) {
        std::uint64_t v;
        std::memcpy(&v, p + i, 8);
        h = mix(h, v);
    }
    for (; i < n; ++i) h = mix(h, p[i]);
    return h;
}

// The frames seen as lines along one axis: line i of the area, in the old or new frame.
struct Lines {
    const FrameBuffers& f;
    rfb::Rect area;
    bool vertical;  // lines are rows (vertical scrolls)

    int count() const { return vertical ? area.height() : area.width(); }
    int first() const { return vertical ? area.top : area.left; }
    int limit() const { return vertical ? f.height : f.width; }  // lines of the frame
    std::uint64_t hash(const std::uint8_t* buf, int line) const {
        const int bpp = f.bytesPerPixel;
        if (vertical)
            return hashBytes(buf + std::size_t(line) * f.bytesPerRow + std::size_t(area.left) * bpp,
                             std::size_t(area.width()) * bpp);
        std::uint64_t h = 0x84222325CBF29CE4ull;
        for (int y = area.top; y < area.bottom; ++y) {
            std::uint64_t v = 0;
            std::memcpy(&v, buf + std::size_t(y) * f.bytesPerRow + std::size_t(line) * bpp, bpp);
            h = mix(h, v);
        }
        return h;
    }
    // New line `line` equals old line `line - shift` over the area's other axis.
    bool equal(int line, int shift) const {
        const int bpp = f.bytesPerPixel;
        if (vertical)
            return std::memcmp(f.main + std::size_t(line) * f.bytesPerRow + std::size_t(area.left) * bpp,
                               f.back + std::size_t(line - shift) * f.bytesPerRow + std::size_t(area.left) * bpp,
                               std::size_t(area.width()) * bpp) == 0;
        for (int y = area.top; y < area.bottom; ++y) {
            const std::size_t row = std::size_t(y) * f.bytesPerRow;
            if (std::memcmp(f.main + row + std::size_t(line) * bpp, f.back + row + std::size_t(line - shift) * bpp, bpp))
                return false;
        }
        return true;
    }
};

std::optional<FoundCopy> findAlong(const Lines& l, int minLines) {
    const int n = l.count(), first = l.first();
    if (n < 2 * minLines) return std::nullopt;
    std::vector<std::uint64_t> oldHash(n), newHash(n);
    std::unordered_map<std::uint64_t, std::vector<int>> oldAt;
    oldAt.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        oldHash[i] = l.hash(l.f.back, first + i);
        newHash[i] = l.hash(l.f.main, first + i);
        oldAt[oldHash[i]].push_back(i);
    }
    std::vector<int> votes(2 * static_cast<std::size_t>(n) + 1, 0);
    for (int i = 0; i < n; ++i) {
        if (newHash[i] == oldHash[i]) continue;  // this line did not change
        const auto it = oldAt.find(newHash[i]);
        if (it == oldAt.end() || static_cast<int>(it->second.size()) > kMaxSameHash) continue;
        for (int j : it->second) ++votes[static_cast<std::size_t>(i - j + n)];
    }
    int best = 0, bestVotes = 0;
    for (int s = -n + 1; s < n; ++s) {
        const int v = votes[static_cast<std::size_t>(s + n)];
        if (s != 0 && (v > bestVotes || (v == bestVotes && v > 0 && std::abs(s) < std::abs(best)))) {
            best = s;
            bestVotes = v;
        }
    }
    if (bestVotes < kMinVotes) return std::nullopt;

    // The longest run of lines that match exactly once shifted. The source lines may lie
    // outside the area: a copy damages only its destination, and when the capture grabs
    // before the exposed line is drawn, the last source lines are outside the damage.
    const int lo = std::max(first, best), hi = std::min(first + n, l.limit() + best);
    int runStart = lo, bestStart = 0, bestLen = 0;
    for (int line = lo; line <= hi; ++line) {
        if (line < hi && l.equal(line, best)) continue;
        if (line - runStart > bestLen) {
            bestLen = line - runStart;
            bestStart = runStart;
        }
        runStart = line + 1;
    }
    if (bestLen < minLines) return std::nullopt;
    FoundCopy c;
    if (l.vertical) {
        c.dest = {l.area.left, bestStart, l.area.right, bestStart + bestLen};
        c.offset = {0, best};
    } else {
        c.dest = {bestStart, l.area.top, bestStart + bestLen, l.area.bottom};
        c.offset = {best, 0};
    }
    return c;
}

}  // namespace

rfb::Rect differingBounds(const FrameBuffers& f, const rfb::Rect& area) {
    const rfb::Rect a = area.intersect({0, 0, f.width, f.height});
    const int bpp = f.bytesPerPixel;
    rfb::Rect r;
    bool any = false;
    for (int y = a.top; y < a.bottom; ++y) {
        const std::uint8_t* m = f.main + std::size_t(y) * f.bytesPerRow;
        const std::uint8_t* b = f.back + std::size_t(y) * f.bytesPerRow;
        if (std::memcmp(m + std::size_t(a.left) * bpp, b + std::size_t(a.left) * bpp, std::size_t(a.width()) * bpp) == 0)
            continue;
        int x0 = a.left, x1 = a.right;
        while (std::memcmp(m + std::size_t(x0) * bpp, b + std::size_t(x0) * bpp, bpp) == 0) ++x0;
        while (std::memcmp(m + std::size_t(x1 - 1) * bpp, b + std::size_t(x1 - 1) * bpp, bpp) == 0) --x1;
        if (!any) {
            r = {x0, y, x1, y + 1};
            any = true;
        } else {
            r.left = std::min(r.left, x0);
            r.right = std::max(r.right, x1);
            r.bottom = y + 1;
        }
    }
    return r;
}

std::optional<FoundCopy> findScroll(const FrameBuffers& f, const rfb::Rect& area, int minLines) {
    const rfb::Rect a = area.intersect({0, 0, f.width, f.height});
    if (a.isEmpty()) return std::nullopt;
    if (auto v = findAlong(Lines{f, a, true}, minLines)) return v;
    // Columns are read across rows, so sideways moves are looked for in areas of moderate size only.
    if (long(a.width()) * a.height() > kMaxSidewaysArea) return std::nullopt;
    return findAlong(Lines{f, a, false}, minLines);
}

std::optional<FoundCopy> findScrollInDamage(const FrameBuffers& f, const rfb::Region& damage, int minSide) {
    const rfb::Rect bounds = differingBounds(f, damage.boundingRect());
    if (bounds.width() < minSide || bounds.height() < minSide) return std::nullopt;
    if (auto found = findScroll(f, bounds)) return found;
    rfb::Rect largest;
    for (const rfb::Rect& r : damage.rects())
        if (long(r.width()) * r.height() > long(largest.width()) * largest.height()) largest = r;
    const rfb::Rect inner = differingBounds(f, largest);
    if (inner.width() < minSide || inner.height() < minSide || inner == bounds) return std::nullopt;
    return findScroll(f, inner);
}

}  // namespace capture
