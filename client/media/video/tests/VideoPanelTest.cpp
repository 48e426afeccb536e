// The display: stores, tiles, layout, the tile's look, pacing, key-frame gating, expiry.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "client/media/video/VideoDecoder.h"
#include "client/media/video/VideoPanel.h"
#include "client/media/video/tests/VideoTestSupport.h"

using namespace media;
using videotest::waitFor;

namespace {

// Supplies labels and counts tile additions and removals; the counters are atomic because the test
// reads them while the started panel runs.
class Names : public session::UserStore, public session::VideoWindowListener {
public:
    std::u16string userName(uint16_t p) override {
        if (p == 0) return u"Me";
        if (p == 7) return u"Abcdefghijklmnopqrstuvwxy";  // 25 characters
        // Any other number gives "User" plus its last digit, so 3 and 13 both read User3.
        return u"User" + std::u16string(1, char16_t(u'0' + p % 10));
    }
    void videoWindowAdded(uint16_t) override { ++added; }
    void videoWindowRemoved(uint16_t) override { ++removed; }
    std::atomic<int> added{0}, removed{0};
};

// Turns each painter call into a string so a test can compare the exact calls and their order.
class Recorder : public VideoPainter {
public:
    void fillRoundedRect(const Rect& r, int e, Rgb c) override {
        calls.push_back("fill " + str(r) + " " + std::to_string(e) + " " + std::to_string(c.r) + "," +
                        std::to_string(c.g) + "," + std::to_string(c.b));
    }
    void drawText(const Rect& r, std::u16string_view t, Rgb) override {
        calls.push_back("text " + str(r) + " " + std::string(t.begin(), t.end()));
    }
    void drawPicture(const Rect& r, const Picture& p) override {
        calls.push_back("picture " + str(r) + " " + std::to_string(p.width) + "x" + std::to_string(p.height));
    }
    static std::string str(const Rect& r) {
        return std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) + "x" + std::to_string(r.height);
    }
    std::vector<std::string> calls;
};

std::optional<TileView> tileOf(const VideoPanel& panel, uint16_t participant) {
    for (const auto& t : panel.tiles())
        if (t.participant == participant) return t;
    return std::nullopt;
}

}  // namespace

// The column counts match width / 172, rounded down and at least one: 515 / 172 = 2.99 gives 2,
// and 171 gives 1.
TEST(VideoPanelLayout, ColumnsAndTilePlaces) {
    struct Case {
        int width, columns;
    } table[] = {{0, 1}, {171, 1}, {343, 1}, {344, 2}, {515, 2}, {516, 3}, {1000, 5}};
    for (const auto& c : table) EXPECT_EQ(VideoPanel::columnsFor(c.width), c.columns) << c.width;
    // Tiles are 170 × 146 on a pitch of 172 across and 148 down; index 5 in two columns is column
    // 1, row 2, so x 172, y 296.
    EXPECT_EQ(VideoPanel::tileRect(0, 2), (Rect{0, 0, 170, 146}));
    EXPECT_EQ(VideoPanel::tileRect(1, 2), (Rect{172, 0, 170, 146}));
    EXPECT_EQ(VideoPanel::tileRect(5, 2), (Rect{172, 296, 170, 146}));
    EXPECT_EQ(VideoPanel::tileRect(3, 1), (Rect{0, 444, 170, 146}));
}

// A tile is a rounded fill of radius 10 in 150,220,235, then its label cut to 20 characters in a
// 17-pixel strip 126 below the tile's top.
TEST(VideoPanelLayout, TheTileLookWithALabelOfAtMostTwentyCharacters) {
    TileView t{7, Rect{172, 148, 170, 146}, u"Abcdefghijklmnopqrstuvwxy", nullptr};
    Recorder r;
    VideoPanel::paintTile(r, t);
    ASSERT_EQ(r.calls.size(), 2u);  // no picture yet
    EXPECT_EQ(r.calls[0], "fill 172,148 170x146 10 150,220,235");
    EXPECT_EQ(r.calls[1], "text 172,274 170x17 Abcdefghijklmnopqrst");
    auto pic = std::make_shared<Picture>();
    pic->width = 320, pic->height = 240;
    t.picture = pic;
    r.calls.clear();
    VideoPanel::paintTile(r, t);
    ASSERT_EQ(r.calls.size(), 3u);
    // The picture is drawn 5 pixels in from the tile's corner at 160 × 120, whatever size it was
    // decoded at.
    EXPECT_EQ(r.calls[2], "picture 177,153 160x120 320x240");
}

TEST(VideoPanelPacing, DueTimesFollowTheSendersStepsLessTwentyMilliseconds) {
    // The next due time is due plus the sender's tick step less 20 ms, never before now; e.g. 5000
    // − 4934 = 66, 66 − 20 = 46, 1010 + 46 = 1056.
    struct Case {
        std::optional<uint32_t> previous;
        uint32_t tick;
        uint64_t due, now, expected;
    } table[] = {
        {std::nullopt, 5000, 0, 1000, 1010},        // first packet: 10 ms from now
        {4934, 5000, 1010, 1012, 1056},             // 66 ms step: due + 46
        {4934, 5000, 1010, 1100, 1100},             // late: never before now
        {4990, 5000, 1010, 1000, 1000},             // a step under 20 ms: now
        {5000, 4000, 1010, 1000, 1000},             // the sender's tick went back: now
        {0xFFFFFFF0u, 0x32u, 1010, 1000, 1056},     // the tick wrapped: still 66 ms
        {1000, 0x7FFFFFFFu, 1010, 1000, 2010},      // a bogus jump: a pause of a second at most
    };
    // The wrapped case is 0x32 − 0xFFFFFFF0 modulo 2^32 = 66, and the bogus jump is held to due +
    // 1000 = 2010.
    for (const auto& c : table)
        EXPECT_EQ(VideoPanel::nextDue(c.previous, c.tick, c.due, c.now), c.expected) << c.tick;
}

// A key frame always decodes; any other frame only when its number is last + 1 modulo 65536, so 0
// follows 65535 but a repeated 4 does not.
TEST(VideoPanelPacing, OnlyKeyFramesOrTheNextSequenceNumberDecode) {
    struct Case {
        bool key;
        uint16_t sequence, last;
        bool decoded;
    } table[] = {
        {false, 1, 0, true},  {false, 2, 0, false}, {true, 9, 0, true},
        {false, 0, 65535, true}, {false, 6, 4, false}, {false, 4, 4, false},
    };
    for (const auto& c : table)
        EXPECT_EQ(VideoPanel::decodable(c.key, c.sequence, c.last), c.decoded) << c.sequence << " after " << c.last;
}

// The store holds five packets, dropping the oldest on the sixth, and hands them out oldest first
// until it is empty.
TEST(VideoPacketStore, SixPacketsLeaveTheFiveNewest) {
    VideoPacketStore store;
    for (uint8_t i = 1; i <= 6; ++i) store.addPacket(std::vector<uint8_t>{i});
    EXPECT_EQ(store.size(), 5u);
    for (uint8_t i = 2; i <= 6; ++i) EXPECT_EQ(store.takePacket(), std::vector<uint8_t>{i});
    EXPECT_FALSE(store.takePacket());
}

TEST(VideoPanel, ATileAppearsWithTheSendersNameAndItsPicture) {
    Names names;
    VideoPanel panel(&names, &names);
    const auto s = videotest::codePattern(160, 120, 3, 5);
    // Before start the panel keeps no packets, so this one is neither stored nor decoded.
    panel.addPacket(3, s.packets[0]);  // not active yet: dropped
    EXPECT_EQ(panel.storedPackets(3), 0u);
    panel.start();
    ASSERT_TRUE(waitFor([&] { return panel.active(); }));
    for (const auto& p : s.packets) panel.addPacket(3, p);
    ASSERT_TRUE(waitFor([&] { auto t = tileOf(panel, 3); return t && t->pictures == 3; }));
    const auto t = *tileOf(panel, 3);
    EXPECT_EQ(t.label, u"User3");
    EXPECT_EQ(t.rect, (Rect{0, 0, 170, 146}));
    // Three packets from one sender make one tile, so the listener hears of it once.
    EXPECT_EQ(names.added, 1);
    // The shown picture is the decoded last frame.
    VideoDecoder dec;
    ASSERT_TRUE(dec.create(160, 120));
    for (const auto& p : s.packets) dec.decode(readVideoPacket(p)->data);
    EXPECT_EQ(t.picture->bgr, std::vector<uint8_t>(dec.picture().begin(), dec.picture().end()));

    // The own picture (participant 0) gets the second place, and goes at once on request.
    const auto own = videotest::codePattern(160, 120, 1, 5);
    panel.addPacket(0, own.packets[0]);
    ASSERT_TRUE(waitFor([&] { auto o = tileOf(panel, 0); return o && o->pictures == 1; }));
    EXPECT_EQ(tileOf(panel, 0)->rect, (Rect{172, 0, 170, 146}));  // 480 pixels: two columns
    EXPECT_EQ(tileOf(panel, 0)->label, u"Me");
    panel.removeStream(0);
    ASSERT_TRUE(waitFor([&] { return !tileOf(panel, 0); }));
    EXPECT_EQ(names.removed, 1);
    // The other stream has stopped: its tile goes 5 seconds after its last packet.
    ASSERT_TRUE(waitFor([&] { return panel.tiles().empty(); }));
    EXPECT_EQ(names.removed, 2);
    // The expired tile's stored packets go with it.
    EXPECT_EQ(panel.storedPackets(3), 0u);
    panel.stop();
}

TEST(VideoPanel, AfterALostPacketNothingDecodesUntilAKeyFrame) {
    Names names;
    VideoPanel panel(&names, &names);
    panel.start();
    ASSERT_TRUE(waitFor([&] { return panel.active(); }));
    // A joiner mid-stream: its first packet is neither a key frame nor number 1.
    const auto s = videotest::codePattern(160, 120, 32, 5, 1);
    panel.addPacket(4, s.packets[5]);  // sequence 6, not a key frame
    // The tile appears, and the packet is taken from the store without being decoded.
    ASSERT_TRUE(waitFor([&] { return tileOf(panel, 4) && panel.storedPackets(4) == 0; }));
    panel.addPacket(4, s.packets[0]);  // sequence 1, key frame
    ASSERT_TRUE(waitFor([&] { auto t = tileOf(panel, 4); return t && t->lastSequence == 1; }));
    EXPECT_EQ(tileOf(panel, 4)->pictures, 1u);
    panel.addPacket(4, s.packets[1]);  // 2 follows 1
    ASSERT_TRUE(waitFor([&] { return tileOf(panel, 4)->lastSequence == 2; }));
    // 3 is lost: 4 and 5 are skipped, the key frame 31 decodes.
    panel.addPacket(4, s.packets[3]);
    panel.addPacket(4, s.packets[4]);
    panel.addPacket(4, s.packets[30]);
    ASSERT_TRUE(waitFor([&] { return tileOf(panel, 4)->lastSequence == 31; }));
    // Three pictures: sequences 1, 2 and the key frame 31.
    EXPECT_EQ(tileOf(panel, 4)->pictures, 3u);
    panel.stop();
    // Stopping the panel removes every tile.
    EXPECT_TRUE(panel.tiles().empty());
}

TEST(VideoPanel, ASizeChangeRecreatesTheDecoderAndExplicitSizesDecode) {
    Names names;
    VideoPanel panel(&names, &names);
    panel.start();
    ASSERT_TRUE(waitFor([&] { return panel.active(); }));
    const auto small = videotest::codePattern(160, 120, 1, 5, 1);
    const auto large = videotest::codePattern(320, 240, 1, 5, 2);    // size code 2
    const auto qcif = videotest::codePattern(176, 144, 1, 5, 3);     // size code 0, data at 20
    ASSERT_EQ(readVideoPacket(qcif.packets[0])->header.headerSize(), 20u);
    // One participant sends three sizes in turn, and each picture must come out at the new size
    // and above 28 dB.
    for (const auto* s : {&small, &large, &qcif}) {
        panel.addPacket(9, s->packets[0]);
        const auto& pic = s->pictures[0];
        ASSERT_TRUE(waitFor([&] { auto t = tileOf(panel, 9); return t && t->picture && t->picture->bgr.size() == pic.size(); }));
        EXPECT_GT(videotest::psnr(tileOf(panel, 9)->picture->bgr, pic), 28);
    }
    EXPECT_EQ(tileOf(panel, 9)->picture->width, 176);
    EXPECT_EQ(tileOf(panel, 9)->picture->height, 144);
    // Damaged packets are dropped without harm.
    auto bad = large.packets[0];
    bad[3] = 3;  // size code 3
    panel.addPacket(9, bad);
    auto cut = qcif.packets[0];
    cut.resize(cut.size() / 2);  // length beyond the frame
    panel.addPacket(9, cut);
    // Both damaged packets leave the store, and the picture count stays at the three good ones.
    ASSERT_TRUE(waitFor([&] { return panel.storedPackets(9) == 0; }));
    EXPECT_EQ(tileOf(panel, 9)->pictures, 3u);
    panel.stop();
}
