// Unit tests of the engine's pieces that run without sockets: the receive buffer against a
// plain model of the bytes it must hold, and the check that loop-only methods are not run from
// another thread (compiled into the test build).
#include <cstdint>
#include <deque>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "relay/engine/ByteBuffer.h"
#include "relay/engine/NetServer.h"

namespace {

TEST(ByteBufferTest, KeepsTheBytesInOrderThroughGrowthCompactionAndConsumption) {
    // Random appends (through append, and through prepare/commit as the engine reads), partial
    // consumes and truncations, checked byte for byte against a deque after every step.
    std::mt19937 random(7);
    QVN::ByteBuffer buf;
    std::deque<uint8_t> model;
    uint8_t next = 0;
    for (int step = 0; step < 4000; ++step) {
        switch (random() % 5) {
            case 0:
            case 1: {
                std::vector<uint8_t> bytes(random() % 3000);
                for (auto& b : bytes) b = next++;
                buf.append(bytes);
                model.insert(model.end(), bytes.begin(), bytes.end());
                break;
            }
            case 2: {
                // As a read does: into the free space after compacting, at most what is free.
                buf.compact();
                std::size_t want = random() % 5000;
                std::span<uint8_t> room = buf.freeSpace();
                if (room.size() < want) room = buf.prepare(want);
                std::size_t got = std::min<std::size_t>(room.size(), want);
                for (std::size_t i = 0; i < got; ++i) room[i] = next, model.push_back(next++);
                buf.commit(got);
                break;
            }
            case 3: {
                std::size_t n = model.empty() ? 0 : random() % (model.size() + 1);
                buf.consume(n);
                model.erase(model.begin(), model.begin() + static_cast<std::ptrdiff_t>(n));
                break;
            }
            case 4:
                if (random() % 8 == 0) {
                    std::size_t n = model.empty() ? 0 : random() % (model.size() + 1);
                    buf.truncate(n);
                    model.resize(n);
                }
                break;
        }
        ASSERT_EQ(buf.size(), model.size()) << "step " << step;
        ASSERT_GE(buf.capacity(), buf.size());
        ASSERT_TRUE(std::equal(model.begin(), model.end(), buf.data())) << "step " << step;
    }
    buf.release();
    EXPECT_EQ(buf.size(), 0u);
    EXPECT_EQ(buf.capacity(), 0u);
    EXPECT_TRUE(buf.freeSpace().empty());
}

TEST(LoopThreadDeathTest, ALoopOnlyCallFromAnotherThreadAbortsInTheTestBuild) {
#ifdef MARIVOLTE_THREAD_CHECKS
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    QVN::NetServer server;  // no loop runs: every thread is off every loop
    QVN::SocketObj conn;
    EXPECT_DEATH(server.settle(conn.ref(), 1), "settle called off its loop");
#else
    GTEST_SKIP() << "thread checks are compiled into the test build only";
#endif
}

}  // namespace
