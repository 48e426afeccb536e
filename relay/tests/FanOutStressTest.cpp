// Stress test of the lock-free fan-out: while four members send numbered binary frames, other
// participants join, leave and drop their links at random moments, on three loops, with some
// links on another loop than their conference (a head that spells the name otherwise). Every
// member must receive every frame of every other member exactly once, in order, with the
// sender's number; a participant that comes and goes must see each sender's frames without a
// gap or a repeat for as long as it is in; every join a member sees is followed by its leave.
// Also: the statistics add up the bytes of every loop.
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "relay/meeting/Conference.h"
#include "relay/tests/RelayHarness.h"
#include "wire/ControlMessages.h"
#include "wire/TunnelFrame.h"
#include "wire/Utf.h"

namespace relaytest {
namespace {

namespace dl = wire::downlink;
namespace ul = wire::uplink;

constexpr uint8_t kAudio = 206, kDirected = 196;
// Each member sends at least kFrames, and goes on until the churn is over; every kEvery-th
// frame of member 1 also goes to member 2 alone.
constexpr int kSteady = 4, kFrames = 600, kEvery = 10, kChurners = 3, kCycles = 20;
constexpr unsigned kLoops = 3;

wire::Bytes numbered(uint8_t sender, uint32_t seq) {
    wire::Bytes b{sender, 0, 0, 0, 0, 0xA5, 0x5A};
    wire::writeUint32(b.data() + 1, seq);
    return b;
}

// Per sender, the next sequence number expected; a frame out of line is recorded.
struct Stream {
    std::map<uint16_t, uint32_t> next;
    std::vector<std::string> faults;
    // `fromStart`: the stream must begin at 0 (a member present before anyone sent).
    void take(const Frame& f, bool fromStart) {
        if (f.payload.size() != 9 || f.payload[7] != 0xA5 || f.payload[8] != 0x5A) {
            faults.push_back("damaged frame");
            return;
        }
        uint16_t source = wire::readUint16(f.payload.data());
        uint8_t sender = f.payload[2];
        uint32_t seq = wire::readUint32(f.payload.data() + 3);
        if (source != sender) faults.push_back("source " + std::to_string(source) + " for sender " + std::to_string(sender));
        uint16_t key = static_cast<uint16_t>(f.type << 8 | sender);
        auto it = next.find(key);
        uint32_t want = it != next.end() ? it->second : (fromStart ? 0 : seq);
        if (seq != want)
            faults.push_back("sender " + std::to_string(sender) + " type " + std::to_string(f.type) + ": got " +
                             std::to_string(seq) + ", expected " + std::to_string(want));
        next[key] = seq + 1;
    }
};

TEST(FanOutStressTest, JoinsLeavesAndClosesWhileFramesFlowLoseAndRepeatNothing) {
    RelayProcess::Options o;
    o.extraServerCfg = "<confThreads>" + std::to_string(kLoops) + "</confThreads>\n";
    RelayProcess relay(o);
    ASSERT_TRUE(relay.waitListening());
    const std::string conf = uniqueName("stress");
    putConference({conf, "t", "", "vv", "pp"});
    const std::u16string cname = u16(conf);
    // A spelling whose links live on another loop than the conference.
    std::u16string other;
    for (int k = 0; other.empty(); ++k) {
        std::u16string s = u16("elsewhere-" + std::to_string(k));
        if (QVN::loopHash(s) % kLoops != QVN::loopHash(cname) % kLoops) other = s;
    }

    std::vector<std::unique_ptr<Member>> steady;
    for (int i = 0; i < kSteady; ++i) {
        // Members 2 and 4 have their links on another loop than the conference.
        steady.push_back(std::make_unique<Member>(relay.port(), u16("steady:" + std::to_string(i + 1)),
                                                  i % 2 ? other : cname));
        auto frames = steady.back()->joinFully(cname, u"vv", u16("S" + std::to_string(i + 1)));
        ASSERT_FALSE(frames.empty());
        auto list = wire::readParticipantList(frames[1].text());
        ASSERT_EQ(list.back().tmpid, u16(std::to_string(i + 1)));  // numbers 1 to 4 in join order
    }
    for (int i = 0; i < kSteady; ++i)
        for (int j = i + 1; j < kSteady; ++j) ASSERT_TRUE(steady[i]->down.readFrameOfType(dl::ParticipantJoined));

    std::atomic<int> churnersDone{0}, sendersDone{0};
    std::vector<std::atomic<uint32_t>> sent(kSteady);
    std::vector<Stream> streams(kSteady);
    std::vector<std::map<std::u16string, int>> presence(kSteady);  // +1 joined, -1 left, per id
    std::vector<std::string> readFaults(kSteady);

    std::vector<std::thread> threads;
    // Readers of the steady members.
    for (int i = 0; i < kSteady; ++i) {
        threads.emplace_back([&, i] {
            Member& m = *steady[i];
            uint32_t audio = 0, directed = 0;
            auto complete = [&] {
                if (sendersDone < kSteady) return false;
                uint32_t wanted = 0;
                for (int j = 0; j < kSteady; ++j)
                    if (j != i) wanted += sent[j];
                if (audio != wanted || directed != (i == 1 ? (sent[0] + kEvery - 1) / kEvery : 0)) return false;
                for (auto& [id, n] : presence[i])
                    if (n != 0) return false;
                return true;
            };
            auto deadline = std::chrono::steady_clock::now() + 60s;
            while (!complete()) {
                // Short reads, so that the end of the senders is noticed.
                auto f = m.down.readFrame(200ms);
                if (!f) {
                    if (std::chrono::steady_clock::now() < deadline) continue;
                    readFaults[i] = "time-out after " + std::to_string(audio) + " frames";
                    return;
                }
                if (f->type == kAudio || f->type == kDirected) {
                    (f->type == kAudio ? audio : directed)++;
                    streams[i].take(*f, true);
                } else if (f->type == dl::ParticipantJoined) {
                    presence[i][wire::readParticipant(f->text()).id]++;
                } else if (f->type == dl::ParticipantLeft) {
                    presence[i][wire::readParticipantLeft(f->text())]--;
                }
            }
        });
    }
    // Senders: numbered frames to all, and member 1 to member 2 alone.
    for (int i = 0; i < kSteady; ++i) {
        threads.emplace_back([&, i] {
            Member& m = *steady[i];
            uint32_t seq = 0;
            for (; seq < kFrames || churnersDone < kChurners; ++seq) {
                m.up.sendFrame(kAudio, [&] {
                    wire::Bytes b{0, 0};
                    auto n = numbered(static_cast<uint8_t>(i + 1), seq);
                    b.insert(b.end(), n.begin(), n.end());
                    return b;
                }());
                if (i == 0 && seq % kEvery == 0) {
                    wire::Bytes b{0, 2};
                    auto n = numbered(1, seq / kEvery);
                    b.insert(b.end(), n.begin(), n.end());
                    m.up.sendFrame(kDirected, b);
                }
                if (seq % 5 == 4) std::this_thread::sleep_for(1ms);  // spread over the churn
            }
            sent[i] = seq;
            sendersDone++;
        });
    }
    // Churners: join, read a while, then leave politely or drop one link or the other.
    std::mutex faultMutex;
    std::vector<std::string> churnFaults;
    for (int c = 0; c < kChurners; ++c) {
        threads.emplace_back([&, c] {
            for (int k = 0; k < kCycles; ++k) {
                Member m(relay.port(), u16("churn:" + std::to_string(c) + "." + std::to_string(k)),
                         (c + k) % 2 ? other : cname);
                auto frames = m.joinFully(cname, u"vv", u"C");
                Stream s;
                for (auto& f : frames)
                    if (f.type == kAudio) s.take(f, false);
                for (int n = 0; n < 30 + 10 * k; ++n) {
                    auto f = m.down.readFrame(5s);
                    if (!f) break;
                    if (f->type == kAudio) s.take(*f, false);
                }
                switch ((c + k) % 3) {
                    case 0: m.up.sendFrame(ul::LeaveNotice, wire::buildLeaveNotice()); break;
                    case 1: m.up.close(); break;
                    default: m.down.close(); break;
                }
                std::lock_guard g(faultMutex);
                if (frames.empty()) churnFaults.push_back("churner not admitted");
                // Its own replies come before any member's frame.
                else if (frames.size() < 2 || frames[1].type != dl::ParticipantList)
                    churnFaults.push_back("a frame before the joiner's list");
                for (auto& f : s.faults) churnFaults.push_back("churner: " + f);
            }
            churnersDone++;
        });
    }
    for (auto& t : threads) t.join();

    for (int i = 0; i < kSteady; ++i) {
        SCOPED_TRACE("member " + std::to_string(i + 1));
        EXPECT_EQ(readFaults[i], "");
        EXPECT_EQ(streams[i].faults, std::vector<std::string>{});
        // Every other member's last frame arrived (so all of them, being in line).
        for (int j = 0; j < kSteady; ++j) {
            if (j == i) continue;
            EXPECT_EQ(streams[i].next[static_cast<uint16_t>(kAudio << 8 | (j + 1))], sent[j].load());
        }
        EXPECT_EQ(presence[i].size(), std::size_t{kChurners * kCycles});
    }
    EXPECT_EQ(streams[1].next[static_cast<uint16_t>(kDirected << 8 | 1)], (sent[0] + kEvery - 1) / kEvery);
    EXPECT_EQ(churnFaults, std::vector<std::string>{});
    expectCleanStop(relay);
}

TEST(LoopStatisticsTest, BytesOfEveryLoopAddUpInTheStatistics) {
    RelayProcess::Options o;
    o.extraServerCfg = "<confThreads>" + std::to_string(kLoops) + "</confThreads>\n";
    RelayProcess relay(o);
    ASSERT_TRUE(relay.waitListening());
    // One downlink on each loop: each is sent the 102-byte reply head by its own loop.
    std::vector<std::string> names(kLoops);
    for (int k = 0, found = 0; found < static_cast<int>(kLoops); ++k) {
        std::string n = "stats-" + std::to_string(k);
        std::string& slot = names[QVN::loopHash(u16(n)) % kLoops];
        if (slot.empty()) {
            slot = n;
            ++found;
        }
    }
    std::vector<std::unique_ptr<TunnelClient>> links;
    for (unsigned i = 0; i < kLoops; ++i) {
        links.push_back(std::make_unique<TunnelClient>(relay.port()));
        links.back()->sendRaw("Marivolte\r\nwpsdln\r\nstats:" + std::to_string(i) + "\r\n" + names[i] + "\r\n\r\n");
        ASSERT_TRUE(links.back()->readLinkReply());
    }
    // The first statistics come 5 s after the start.
    const std::string want = "Average BPS sent: ";
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (relay.out().find(want) == std::string::npos && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(100ms);
    expectCleanStop(relay);
    std::string out = relay.out();
    std::size_t at = out.find(want);
    ASSERT_NE(at, std::string::npos) << out;
    std::size_t open = out.find('[', at), close = out.find(']', at);
    ASSERT_LT(close, out.find('\n', at));
    EXPECT_EQ(out.substr(open + 1, close - open - 1), std::to_string(102 * kLoops)) << out;
}

}  // namespace
}  // namespace relaytest
