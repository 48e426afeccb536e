/*
 * Exercises OutgoingQueue through its public calls only. The tests cover the payload bytes of text
 * and data messages, per-producer order under concurrent appends, and waitFor with and without
 * queued messages. They also cover what close keeps and drops, how media is dropped under the
 * media and total limits, and how a producer is held back when the queue is full. Each message is
 * counted as its payload plus five frame-header bytes, which is the arithmetic the byte assertions
 * below rely on.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "client/session/OutgoingQueue.h"
#include "wire/TunnelFrame.h"

using namespace session;
using namespace std::chrono_literals;
using Result = OutgoingQueue::Result;

// Text becomes UTF-16LE code units, so u"Az" gives 'A',0,'z',0 and empty text gives an empty
// payload. Data always starts with the 16-bit field in big-endian order (0x1234 gives 0x12,0x34),
// so even empty data yields two zero bytes.
TEST(OutgoingQueue, PayloadLayoutsOfTextAndDataMessages) {
    OutgoingQueue q;
    const uint8_t data[] = {7, 8, 9};
    ASSERT_EQ(q.appendText(4, u""), Result::Queued);
    ASSERT_EQ(q.appendText(4, u"Az"), Result::Queued);
    ASSERT_EQ(q.appendData(211, 0, {}), Result::Queued);
    ASSERT_EQ(q.appendData(206, 0x1234, data), Result::Queued);
    // take hands messages back in append order and yields an empty result once the queue is
    // drained, as checked below.
    EXPECT_EQ(q.take()->payload, wire::Bytes{});
    EXPECT_EQ(q.take()->payload, (wire::Bytes{'A', 0, 'z', 0}));
    EXPECT_EQ(q.take()->payload, (wire::Bytes{0, 0}));
    auto m = q.take();
    EXPECT_EQ(m->type, 206);
    EXPECT_EQ(m->payload, (wire::Bytes{0x12, 0x34, 7, 8, 9}));
    EXPECT_FALSE(q.take());
}

// Each producer puts its thread index in the 16-bit field and its counter, big-endian, in the
// data. The consumer can therefore read t from payload bytes 0–1 and i from bytes 2–3.
TEST(OutgoingQueue, AppendsFromSeveralThreadsLeaveInOrderPerThread) {
    OutgoingQueue q;
    constexpr int kThreads = 4, kEach = 2000;
    std::vector<std::thread> producers;
    for (int t = 0; t < kThreads; ++t)
        producers.emplace_back([&q, t] {
            for (int i = 0; i < kEach; ++i) {
                const uint8_t data[] = {static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)};
                q.appendData(204, static_cast<uint16_t>(t), data);
            }
        });
    std::vector<int> next(kThreads, 0);
    int taken = 0;
    while (taken < kThreads * kEach) {
        auto m = q.take();
        if (!m) {
            // The consumer blocks briefly instead of spinning while the producers have not yet
            // appended.
            q.waitFor(100ms);
            continue;
        }
        const int t = wire::readUint16(&m->payload[0]);
        const int i = wire::readUint16(&m->payload[2]);
        // Messages from different threads may interleave, but each thread's counters must arrive
        // consecutively from zero.
        ASSERT_EQ(i, next[t]) << "thread " << t;
        ++next[t];
        ++taken;
    }
    // The producers are joined only after every message was taken, so the queue must be empty at
    // the end.
    for (auto& p : producers) p.join();
    EXPECT_EQ(q.size(), 0u);
}

// waitFor reports whether messages are queued, not whether an append happened during the wait. It
// returns true at once while any remain and false after the time-out once they are gone.
TEST(OutgoingQueue, WaitReturnsAtOnceForQueuedMessagesAndTimesOutWhenEmpty) {
    OutgoingQueue q;
    EXPECT_FALSE(q.waitFor(20ms));
    q.appendText(4, u"a");
    q.appendText(4, u"b");
    EXPECT_TRUE(q.waitFor(0ms));  // a burst made while nobody waited is not lost
    q.take();
    EXPECT_TRUE(q.waitFor(0ms));
    q.take();
    EXPECT_FALSE(q.waitFor(10ms));
}

// The waiter is started first so that close must wake a waitFor that would otherwise block for ten
// seconds.
TEST(OutgoingQueue, CloseWakesTheWaiterDropsDataAndKeepsControl) {
    OutgoingQueue q;
    std::thread waiter([&] { EXPECT_TRUE(q.waitFor(10s)); });
    std::this_thread::sleep_for(20ms);
    const uint8_t audio[134] = {};
    q.appendData(206, 0, audio);
    q.appendText(6, u"end");
    q.appendData(204, 0, audio);
    q.appendText(3, u"bye");
    q.close();
    // Only the two text messages survive close: each 3-character text is 6 payload bytes plus 5
    // header bytes, and 2 × 11 = 22. Both data messages were dropped.
    EXPECT_EQ(q.queuedBytes(), 2u * (5 + 6));
    waiter.join();
    // After close, appends are answered with Closed, yet the kept control messages can still be
    // taken in their original order.
    EXPECT_EQ(q.appendText(4, u"late"), Result::Closed);
    EXPECT_EQ(q.take()->type, 6);
    EXPECT_EQ(q.take()->type, 3);
    EXPECT_FALSE(q.take());
}

// The uplink falls behind: nothing is taken while producers go on.
TEST(OutgoingQueue, SlowUplinkDropsOldestMediaAndNeverControlOrSharing) {
    // Each audio message costs 2 + 134 payload bytes plus 5 header bytes, 141 in all. A 1390-byte
    // media limit therefore holds at most nine of them (9 × 141 = 1269, 10 × 141 = 1410).
    OutgoingQueue::Limits limits{.mediaBytes = 10 * 139, .totalBytes = 64 * 1024, .controlReserve = 4096};
    OutgoingQueue q(limits);
    uint8_t audio[134] = {};
    std::vector<uint8_t> chunk(8000, 1);
    // Chat is added at i = 0, 10, …, 90 (ten messages) and 8000-byte chunks at i = 0, 25, 50, 75
    // (four messages), interleaved with the hundred audio messages.
    for (int i = 0; i < 100; ++i) {
        audio[0] = static_cast<uint8_t>(i);
        ASSERT_EQ(q.appendData(206, 0, audio), Result::Queued);
        if (i % 10 == 0) { ASSERT_EQ(q.appendText(4, u"chat"), Result::Queued); }
        if (i % 25 == 0) { ASSERT_EQ(q.appendData(204, 0, chunk), Result::Queued); }
    }
    int control = 0, sharing = 0, media = 0, lastAudio = -1;
    std::size_t mediaBytes = 0;
    while (auto m = q.take()) {
        if (m->type == 4) {
            ++control;
        } else if (m->type == 204) {
            ++sharing;
        } else {
            ++media;
            mediaBytes += m->payload.size() + 5;
            // payload[2] is the first audio byte after the two-byte field, which holds the loop
            // index i.
            EXPECT_GT(m->payload[2], lastAudio);  // survivors keep their order
            lastAudio = m->payload[2];
        }
    }
    EXPECT_EQ(control, 10);
    EXPECT_EQ(sharing, 4);
    EXPECT_LE(mediaBytes, limits.mediaBytes);
    EXPECT_EQ(lastAudio, 99);  // the newest audio is kept, the oldest went
    // droppedMedia counts only type-206 messages, so it must equal the hundred appended minus
    // those taken.
    EXPECT_EQ(q.droppedMedia(), 100u - media);
}

TEST(OutgoingQueue, FullQueueEvictsMediaForSharingThenMakesTheProducerWait) {
    // The 25 audio messages (25 × 141 = 3525) fit the media limit, and one chunk (8007) brings the
    // total to 11532. A second chunk would reach 19539, over 18000, so media must be evicted to
    // admit it.
    OutgoingQueue::Limits limits{.mediaBytes = 4000, .totalBytes = 18000, .controlReserve = 1000};
    OutgoingQueue q(limits);
    const std::vector<uint8_t> audio(134), chunk(8000);
    for (int i = 0; i < 25; ++i) q.appendData(206, 0, audio);
    ASSERT_EQ(q.appendData(196, 0, chunk), Result::Queued);
    ASSERT_EQ(q.appendData(196, 0, chunk), Result::Queued);  // media makes room for it
    EXPECT_GT(q.droppedMedia(), 0u);
    EXPECT_LE(q.queuedBytes(), limits.totalBytes);

    std::atomic<bool> appended{false};
    // This third chunk cannot fit once the media is gone, so the append must block rather than
    // drop anything.
    std::thread producer([&] {
        EXPECT_EQ(q.appendData(196, 0, chunk), Result::Queued);
        appended = true;
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(appended.load());  // no room: the sharing host waits, nothing is dropped
    // Control still enters the full queue while the sharing producer is blocked, drawing on the
    // 1000-byte control reserve.
    EXPECT_EQ(q.appendText(4, u"control still goes in"), Result::Queued);
    // Taking one message frees enough room here for the blocked producer's append to finish, which
    // the join then confirms.
    q.take();
    producer.join();
    EXPECT_TRUE(appended.load());

    // Control beyond the reserve is refused, never silently lost.
    std::u16string big(2000, u'x');
    // 2000 UTF-16 units make 4000 payload bytes, far above the 1000-byte reserve, so the text is
    // answered with Refused.
    EXPECT_EQ(q.appendText(4, big), Result::Refused);
}

TEST(OutgoingQueue, CloseReleasesAProducerWaitingForRoom) {
    // The 9000-byte total admits one 8007-byte chunk but not a second, so the producer below
    // blocks until close returns Closed to it.
    OutgoingQueue q({.mediaBytes = 100, .totalBytes = 9000, .controlReserve = 0});
    const std::vector<uint8_t> chunk(8000);
    q.appendData(196, 0, chunk);
    std::thread producer([&] { EXPECT_EQ(q.appendData(196, 0, chunk), Result::Closed); });
    std::this_thread::sleep_for(20ms);
    q.close();
    producer.join();
}
