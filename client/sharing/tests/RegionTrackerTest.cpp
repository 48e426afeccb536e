/*
 * Tests Region's rectangle algebra and the two update trackers built on it. The Region tests check
 * that added boxes are kept banded and merged, that subtract, intersect and translate give the
 * expected boxes, and that rectsInOrder emits bands in the order its flags ask. The
 * SimpleUpdateTracker tests check how a copy with an offset merges with a pending one or becomes a
 * change, and how flushInto and flushTo hand out only what lies inside a clip and keep the rest.
 * The ClippedUpdateTracker test feeds a child SimpleUpdateTracker through a clip and checks what
 * reaches it.
 */
#include <gtest/gtest.h>

#include <vector>

#include "client/sharing/rfb/ClippedUpdateTracker.h"
#include "client/sharing/rfb/Region.h"
#include "client/sharing/rfb/SimpleUpdateTracker.h"

namespace {

using rfb::Point;
using rfb::Rect;
using rfb::Region;

// Adds the rects one by one, so each test goes through addRect's merging rather than a single-rect
// constructor.
Region region(std::initializer_list<Rect> rects) {
    Region r;
    for (const auto& rect : rects) r.addRect(rect);
    return r;
}

// A clip covering every rect used here, so a flush keeps nothing back.
Region all() { return Region(Rect{0, 0, 2000, 2000}); }

TEST(Region, AlgebraStaysBandedAndCoalesced) {
    Region r = region({{0, 0, 10, 10}, {10, 0, 20, 10}});
    EXPECT_EQ(r.numRects(), 1u);  // touching boxes of one band merge
    EXPECT_EQ(r.boundingRect(), (Rect{0, 0, 20, 10}));
    const Region hole = r.subtract(Region(Rect{5, 2, 8, 4}));
    // A hole cuts the band at its top and bottom edges: the band above (y 0 to 2), two side pieces
    // in y 2 to 4 (x 0 to 5 and 8 to 20), and the band below (y 4 to 10), each band listed left to
    // right.
    EXPECT_EQ(hole.rects(), (std::vector<Rect>{{0, 0, 20, 2}, {0, 2, 5, 4}, {8, 2, 20, 4}, {0, 4, 20, 10}}));
    EXPECT_TRUE(r.intersect(Region(Rect{30, 30, 40, 40})).isEmpty());
    // translate returns a shifted region: the bounds {0,0,20,10} moved by (5,-5) give {5,-5,25,5}.
    EXPECT_EQ(r.translate({5, -5}).boundingRect(), (Rect{5, -5, 25, 5}));
    Region copy = r;
    copy.clear();
    EXPECT_TRUE(copy.isEmpty());
    EXPECT_FALSE(r.isEmpty());
}

TEST(Region, EmptyAndDegenerateRectsAddNothing) {
    // Zero width, zero height, and a rect whose left edge lies right of its right edge.
    for (const Rect& rect : {Rect{5, 5, 5, 20}, Rect{5, 5, 20, 5}, Rect{10, 10, 5, 20}}) {
        Region r(Rect{0, 0, 3, 3});
        r.addRect(rect);
        EXPECT_EQ(r.rects(), (std::vector<Rect>{{0, 0, 3, 3}}));
    }
}

TEST(Region, BandOrderFollowsDirectionFlags) {
    // Two bands; the first with two boxes.
    const Region r = region({{0, 0, 5, 5}, {10, 0, 15, 5}, {0, 10, 5, 15}});
    struct Case {
        bool topDown, leftToRight;
        std::vector<Rect> expect;
    } cases[] = {
        {true, true, {{0, 0, 5, 5}, {10, 0, 15, 5}, {0, 10, 5, 15}}},
        {true, false, {{10, 0, 15, 5}, {0, 0, 5, 5}, {0, 10, 5, 15}}},
        {false, true, {{0, 10, 5, 15}, {0, 0, 5, 5}, {10, 0, 15, 5}}},
        {false, false, {{0, 10, 5, 15}, {10, 0, 15, 5}, {0, 0, 5, 5}}},
    };
    for (const auto& c : cases) {
        // rectsInOrder must overwrite the vector, not append to it.
        std::vector<Rect> got{{1, 1, 2, 2}};  // stale content must be replaced
        EXPECT_TRUE(r.rectsInOrder(got, c.topDown, c.leftToRight));
        EXPECT_EQ(got, c.expect) << c.topDown << c.leftToRight;
    }
    std::vector<Rect> none{{1, 1, 2, 2}};
    // An empty region reports false and still leaves the vector empty.
    EXPECT_FALSE(Region().rectsInOrder(none));
    EXPECT_TRUE(none.empty());
}

TEST(SimpleUpdateTracker, CopyWithTrackingOffIsAChange) {
    rfb::SimpleUpdateTracker t;
    // Copy tracking is off by default, so the destination is recorded as plain change.
    t.addCopied(Region(Rect{0, 0, 10, 10}), {5, 0});
    EXPECT_TRUE(t.copiedRegion().isEmpty());
    EXPECT_TRUE(t.changedRegion().equals(Region(Rect{0, 0, 10, 10})));
}

TEST(SimpleUpdateTracker, SuccessiveCopiesMerge) {
    rfb::SimpleUpdateTracker t;
    t.setCopyEnabled(true);
    const Rect window{100, 100, 200, 200};
    t.addCopied(Region(window.translate({10, 0})), {10, 0});
    t.addCopied(Region(window.translate({15, 0})), {5, 0});
    // Two copies in a row add their offsets: 10 + 5 = 15, measured from the first copy's source.
    EXPECT_EQ(t.copyOffset(), (Point{15, 0}));
    EXPECT_TRUE(t.copiedRegion().equals(Region(window.translate({15, 0}))));
    // The strip the first copy uncovered and the second did not refill stays changed.
    EXPECT_TRUE(t.changedRegion().equals(Region(Rect{110, 100, 115, 200})));
}

TEST(SimpleUpdateTracker, ChangedSourceOfAContinuedCopyStaysChanged) {
    rfb::SimpleUpdateTracker t;
    t.setCopyEnabled(true);
    t.addCopied(Region(Rect{10, 0, 110, 100}), {10, 0});
    t.addChanged(Region(Rect{10, 0, 20, 100}));  // drawn over after the first move
    // The second copy reads x 10 to 110, but x 10 to 20 was redrawn, so its destination x 20 to 30
    // becomes changed. Only x 30 to 120 stays copied, with offset 10 + 10 = 20.
    t.addCopied(Region(Rect{20, 0, 120, 100}), {10, 0});
    EXPECT_EQ(t.copyOffset(), (Point{20, 0}));
    EXPECT_TRUE(t.copiedRegion().equals(Region(Rect{30, 0, 120, 100})));
    EXPECT_TRUE(t.changedRegion().intersect(Region(Rect{20, 0, 30, 100})).equals(Region(Rect{20, 0, 30, 100})));
    EXPECT_TRUE(t.changedRegion().intersect(t.copiedRegion()).isEmpty());
}

TEST(SimpleUpdateTracker, UnrelatedCopyKeepsTheLargerOne) {
    struct Case {
        Rect second;
        Point expectOffset;
        Rect expectCopied;
        Rect expectChanged;
    } cases[] = {
        // Smaller: the pending copy stays, the new one becomes a change.
        {{500, 500, 510, 510}, {10, 0}, {10, 0, 110, 100}, {500, 500, 510, 510}},
        // Larger: it replaces the pending copy, which becomes a change.
        {{500, 500, 700, 700}, {0, 7}, {500, 500, 700, 700}, {10, 0, 110, 100}},
    };
    for (const auto& c : cases) {
        rfb::SimpleUpdateTracker t;
        t.setCopyEnabled(true);
        t.addCopied(Region(Rect{10, 0, 110, 100}), {10, 0});
        // In the first case expectOffset holds the pending copy's offset, so {0,7} is passed as
        // the second copy's offset instead.
        t.addCopied(Region(c.second), c.expectOffset == Point{10, 0} ? Point{0, 7} : c.expectOffset);
        EXPECT_EQ(t.copyOffset(), c.expectOffset);
        EXPECT_TRUE(t.copiedRegion().equals(Region(c.expectCopied)));
        EXPECT_TRUE(t.changedRegion().equals(Region(c.expectChanged)));
    }
}

TEST(SimpleUpdateTracker, FlushIntoOrdersCopiesAgainstTheOffset) {
    const Region two = region({{0, 0, 10, 10}, {20, 0, 30, 10}, {0, 20, 10, 30}});
    struct Case {
        Point offset;
        std::vector<Rect> expect;
    } cases[] = {
        {{0, 5}, {{0, 20, 10, 30}, {0, 0, 10, 10}, {20, 0, 30, 10}}},
        {{5, 0}, {{20, 0, 30, 10}, {0, 0, 10, 10}, {0, 20, 10, 30}}},
        {{-5, -5}, {{0, 0, 10, 10}, {20, 0, 30, 10}, {0, 20, 10, 30}}},
    };
    for (const auto& c : cases) {
        rfb::SimpleUpdateTracker t;
        t.setCopyEnabled(true);
        t.addCopied(two, c.offset);
        rfb::UpdateList list;
        t.flushInto(list, all());
        EXPECT_EQ(list.copied, c.expect);
        EXPECT_EQ(list.copyOffset, c.offset);
        EXPECT_TRUE(t.isEmpty());
    }
}

TEST(SimpleUpdateTracker, FlushIntoSendsChangedOverCopiedAndKeepsWhatIsOutsideTheClip) {
    rfb::SimpleUpdateTracker t;
    t.setCopyEnabled(true);
    // Changed area overrides copied area, so the copy loses its top strip y 0 to 10 to the change.
    t.addCopied(Region(Rect{0, 0, 100, 100}), {0, 10});
    t.addChanged(Region(Rect{0, 0, 100, 10}));
    t.addChanged(Region(Rect{500, 500, 510, 510}));
    rfb::UpdateList list;
    t.flushInto(list, Region(Rect{0, 0, 200, 200}));
    EXPECT_EQ(list.changed, (std::vector<Rect>{{0, 0, 100, 10}}));
    EXPECT_EQ(list.copied, (std::vector<Rect>{{0, 10, 100, 100}}));
    EXPECT_TRUE(t.copiedRegion().isEmpty());
    EXPECT_TRUE(t.changedRegion().equals(Region(Rect{500, 500, 510, 510})));
}

TEST(SimpleUpdateTracker, FlushToAndCopyToHandOnCopyAndChange) {
    rfb::SimpleUpdateTracker src;
    src.setCopyEnabled(true);
    src.addCopied(Region(Rect{0, 0, 50, 50}), {3, 4});
    src.addChanged(Region(Rect{100, 100, 120, 120}));
    rfb::SimpleUpdateTracker copy;
    copy.setCopyEnabled(true);
    // copyTo leaves the source as it was.
    src.copyTo(copy);
    EXPECT_FALSE(src.isEmpty());
    EXPECT_EQ(copy.copyOffset(), (Point{3, 4}));
    EXPECT_TRUE(copy.copiedRegion().equals(src.copiedRegion()));
    rfb::SimpleUpdateTracker dst;
    dst.setCopyEnabled(true);
    // The copy lies wholly inside the clip and moves to dst. The change x 100 to 120 is cut at
    // 110, so only its inside part moves.
    src.flushTo(dst, Region(Rect{0, 0, 110, 110}));
    EXPECT_TRUE(dst.copiedRegion().equals(Region(Rect{0, 0, 50, 50})));
    EXPECT_TRUE(dst.changedRegion().equals(Region(Rect{100, 100, 110, 110})));
    EXPECT_TRUE(src.copiedRegion().isEmpty());
    // The part handed to dst no longer appears in src's changed region.
    EXPECT_TRUE(src.changedRegion().equals(src.changedRegion().subtract(Region(Rect{100, 100, 110, 110}))));
    EXPECT_FALSE(src.changedRegion().isEmpty());
}

TEST(ClippedUpdateTracker, CopyFromOffScreenIsSplitIntoCopyAndChange) {
    rfb::SimpleUpdateTracker child;
    child.setCopyEnabled(true);
    rfb::ClippedUpdateTracker clipped(child, Region(Rect{0, 0, 100, 100}));
    // Window moved right by 30 from x = -20: its left 20 columns came from off screen.
    clipped.addCopied(Region(Rect{10, 10, 60, 60}), {30, 0});
    // The destination x 10 to 60 moved by 30 means a source of x -20 to 30. Columns whose source
    // was outside the clip (destination x 10 to 30) become a change, and the rest stays a copy.
    EXPECT_TRUE(child.copiedRegion().equals(Region(Rect{30, 10, 60, 60})));
    EXPECT_TRUE(child.changedRegion().equals(Region(Rect{10, 10, 30, 60})));
    clipped.addChanged(Region(Rect{90, 90, 200, 200}));
    // Change outside the clip never reaches the child.
    EXPECT_TRUE(child.changedRegion().intersect(Region(Rect{100, 0, 300, 300})).isEmpty());
}

}  // namespace
