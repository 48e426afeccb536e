#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "client/sharing/rdr/JNIInStream.h"
#include "client/sharing/rdr/MemInStream.h"
#include "client/sharing/rdr/MemOutStream.h"
#include "client/sharing/rdr/ZlibInStream.h"
#include "client/sharing/rdr/ZlibOutStream.h"

namespace {

std::vector<std::uint8_t> pattern(std::size_t n) {
    std::vector<std::uint8_t> v(n);
    std::uint32_t x = 12345;
    for (auto& b : v) {
        x = x * 1103515245 + 12345;
        b = static_cast<std::uint8_t>(x >> 16);
    }
    return v;
}

// An output stream whose every overrun fails, as a closed socket would.
class FailingOutStream : public rdr::OutStream {
public:
    std::int64_t lengthWritten() const override { return 0; }

protected:
    int overrun(int, int) override { throw rdr::Exception("write failed"); }
};

TEST(RdrException, TextIsPrefixedAndCutTo255) {
    EXPECT_STREQ(rdr::Exception("Stream Closed").str(), "rdr::Exception: Stream Closed");
    const std::string longText(400, 'x');
    const std::string text = rdr::Exception(longText).str();
    EXPECT_EQ(text.size(), 255u);
    EXPECT_EQ(text.substr(0, 16), "rdr::Exception: ");
}

TEST(MemOutStream, GrowsToTwiceTheCapacityAndKeepsBytes) {
    rdr::MemOutStream out;
    EXPECT_EQ(out.capacity(), 1024u);
    const auto data = pattern(1025);
    out.writeFrom(data.data(), 1025);
    EXPECT_EQ(out.capacity(), 2048u);
    ASSERT_EQ(out.size(), 1025u);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), out.bytes()));
    out.reset();
    EXPECT_EQ(out.size(), 0u);
    EXPECT_EQ(out.capacity(), 2048u);
}

TEST(MemOutStream, WritesIntegersInTheirByteOrders) {
    rdr::MemOutStream out;
    out.writeByte(0x01);
    out.writeBE16(0x0203);
    out.writeBE32(0x04050607);
    out.writeRaw16(0x0908);
    out.writeRaw32(0x0D0C0B0A);
    out.writeRaw24Low(0xFF100F0E);
    out.writeRaw24High(0x131211FF);
    std::vector<std::uint8_t> expect;
    for (int i = 1; i <= 0x13; ++i) expect.push_back(static_cast<std::uint8_t>(i));
    EXPECT_EQ(std::vector<std::uint8_t>(out.bytes(), out.bytes() + out.size()), expect);
    rdr::MemInStream in(out.data());
    EXPECT_EQ(in.readByte(), 1);
    EXPECT_EQ(in.readBE16(), 0x0203);
    EXPECT_EQ(in.readBE32(), 0x04050607u);
    EXPECT_EQ(in.readRaw16(), 0x0908);
    EXPECT_EQ(in.readRaw32(), 0x0D0C0B0Au);
}

TEST(ZlibStreams, RoundTripAcrossBufferBoundariesAndBlocks) {
    // Small buffers force overruns on both sides; two blocks share one underlying stream,
    // each inflated by a fresh stream and drained, as the viewer does per rectangle.
    const auto first = pattern(50000);
    const std::vector<std::uint8_t> second(30000, 7);
    rdr::MemOutStream mem;
    std::vector<std::size_t> lengths;
    for (const auto* block : {&first, &second}) {
        const std::size_t before = mem.size();
        {
            rdr::ZlibOutStream z(&mem, 1000);
            for (std::size_t i = 0; i < block->size(); i += 333)
                z.writeFrom(block->data() + i, static_cast<int>(std::min<std::size_t>(333, block->size() - i)));
            z.flush();
            EXPECT_EQ(z.lengthWritten(), static_cast<std::int64_t>(block->size()));
        }
        lengths.push_back(mem.size() - before);
    }
    mem.writeByte(0xAB);  // whatever follows the blocks must stay unread by the inflater
    rdr::MemInStream in(mem.data());
    for (int b = 0; b < 2; ++b) {
        const auto& block = b == 0 ? first : second;
        rdr::ZlibInStream z(777);
        z.attachTo(&in, static_cast<std::int64_t>(lengths[b]));
        std::vector<std::uint8_t> got(block.size());
        z.readInto(got.data(), static_cast<int>(got.size()));
        EXPECT_EQ(got, block);
        z.drain();
    }
    EXPECT_EQ(in.readByte(), 0xAB);
}

TEST(ZlibStreams, MaxItemSizeExceeded) {
    rdr::MemOutStream mem;
    rdr::ZlibOutStream out(&mem, 8);
    EXPECT_THROW(
        {
            try {
                out.ensure(9);
            } catch (const rdr::Exception& e) {
                EXPECT_STREQ(e.str(), "rdr::Exception: ZlibOutStream overrun: max itemSize exceeded");
                throw;
            }
        },
        rdr::Exception);
    rdr::ZlibInStream in(8);
    try {
        in.ensure(9);
        FAIL();
    } catch (const rdr::Exception& e) {
        EXPECT_STREQ(e.str(), "rdr::Exception: ZlibInStream overrun: max itemSize exceeded");
    }
    try {
        in.ensure(4);
        FAIL();
    } catch (const rdr::Exception& e) {
        EXPECT_STREQ(e.str(), "rdr::Exception: ZlibInStream overrun: no underlying stream");
    }
    rdr::JNIInStream jni(8);
    try {
        jni.ensure(9);
        FAIL();
    } catch (const rdr::Exception& e) {
        EXPECT_STREQ(e.str(), "rdr::Exception: JNIInStream's max itemSize exceeded.");
    }
}

TEST(ZlibStreams, LengthThatLiesFailsInsteadOfReadingOn) {
    // The block claims fewer bytes than the data needs: inflating must stop at the claimed
    // length with an error, leaving the following bytes unread.
    rdr::MemOutStream mem;
    const auto data = pattern(5000);
    {
        rdr::ZlibOutStream z(&mem);
        z.writeFrom(data.data(), 5000);
    }
    const std::size_t full = mem.size();
    rdr::MemInStream in(mem.data());
    rdr::ZlibInStream z;
    z.attachTo(&in, static_cast<std::int64_t>(full / 2));
    std::vector<std::uint8_t> got(5000);
    EXPECT_THROW(z.readInto(got.data(), 5000), rdr::Exception);
    EXPECT_EQ(in.position(), static_cast<std::int64_t>(full / 2));
}

TEST(ZlibStreams, FlushAfterBufferWasJustEmptiedStillEmitsEverything) {
    // Exactly a multiple of the buffer: the last overrun leaves the buffer empty, and the
    // flush must still push deflate's pending output out.
    rdr::MemOutStream mem;
    const auto data = pattern(64);
    {
        rdr::ZlibOutStream z(&mem, 16);
        for (int i = 0; i < 64; i += 4) z.writeRaw32(*reinterpret_cast<const std::uint32_t*>(&data[i]));
        z.ensure(16);  // buffer full: drains to deflate
        z.flush();
        EXPECT_EQ(z.lengthWritten(), 64);
    }
    rdr::MemInStream in(mem.data());
    rdr::ZlibInStream zin;
    zin.attachTo(&in, static_cast<std::int64_t>(mem.size()));
    std::vector<std::uint8_t> got(64);
    zin.readInto(got.data(), 64);
    EXPECT_EQ(got, data);
}

TEST(ZlibStreams, RestartedStreamAndLevelChangesMidStreamInflateToTheInput) {
    // One deflate state reused for two streams (as the ZRLE encoder keeps it from rect to
    // rect), the first switching between the lazy-matching levels while data is buffered;
    // each stream inflates on its own to exactly what was written. Levels zlib codes with
    // another matcher are refused and leave the level as it was.
    const auto mixed = pattern(40000);
    const std::vector<std::uint8_t> runs(20000, 3);
    rdr::MemOutStream mem;
    rdr::ZlibOutStream z(&mem, 1000);
    EXPECT_EQ(z.level(), 6);  // zlib's default, by number
    std::size_t firstLength = 0;
    for (int s = 0; s < 2; ++s) {
        if (s == 1) z.restart();
        const auto& data = s == 0 ? mixed : runs;
        for (std::size_t i = 0; i < data.size(); i += 700) {
            if (s == 0) {
                EXPECT_TRUE(z.setLevel(i / 700 % 2 ? 4 : 9));
            }
            z.writeFrom(data.data() + i, static_cast<int>(std::min<std::size_t>(700, data.size() - i)));
        }
        EXPECT_FALSE(z.setLevel(1));
        EXPECT_FALSE(z.setLevel(0));
        EXPECT_EQ(z.level(), 4);  // the last level set, kept across the restart
        z.flush();
        EXPECT_EQ(z.lengthWritten(), static_cast<std::int64_t>(data.size()));
        if (s == 0) firstLength = mem.size();
    }
    rdr::MemInStream in(mem.data());
    for (int s = 0; s < 2; ++s) {
        const auto& data = s == 0 ? mixed : runs;
        rdr::ZlibInStream zin;
        zin.attachTo(&in, static_cast<std::int64_t>(s == 0 ? firstLength : mem.size() - firstLength));
        std::vector<std::uint8_t> got(data.size());
        zin.readInto(got.data(), static_cast<int>(got.size()));
        EXPECT_EQ(got, data);
        zin.drain();
    }
}

TEST(ZlibStreams, DestructorSwallowsUnderlyingFailure) {
    FailingOutStream bad;
    EXPECT_NO_THROW({
        rdr::ZlibOutStream z(&bad);
        z.writeByte(1);
    });
}

TEST(JNIInStream, ChunksLargerThanTheBufferKeepTheirOrder) {
    rdr::JNIInStream in(16);
    const auto data = pattern(1000);
    in.put({data.data(), 300});
    in.put({data.data() + 300, 700});
    std::vector<std::uint8_t> got(1000);
    for (int i = 0; i < 1000; i += 10) in.readInto(got.data() + i, 10);
    EXPECT_EQ(got, data);
    EXPECT_EQ(in.position(), 1000);
}

TEST(JNIInStream, PutWhileClosedIsDroppedAndReopenStartsEmpty) {
    rdr::JNIInStream in;
    const std::uint8_t a[] = {1, 2, 3};
    in.put(a);
    in.close();
    EXPECT_TRUE(in.isClosed());
    in.put(a);
    EXPECT_EQ(in.pendingBytes(), 0u);
    EXPECT_THROW(in.readByte(), rdr::Exception);
    in.reopen();
    EXPECT_FALSE(in.isClosed());
    EXPECT_EQ(in.pendingBytes(), 0u);
    const std::uint8_t b[] = {9};
    in.put(b);
    EXPECT_EQ(in.readByte(), 9);
}

TEST(JNIInStream, CloseWakesAWaitingReaderWithStreamClosed) {
    rdr::JNIInStream in;
    std::atomic<bool> waiting{false};
    std::string error;
    std::thread reader([&] {
        waiting = true;
        try {
            in.readByte();
        } catch (const rdr::Exception& e) {
            error = e.str();
        }
    });
    while (!waiting) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    in.close();
    reader.join();
    EXPECT_EQ(error, "rdr::Exception: Stream Closed");
}

TEST(JNIInStream, ReaderNeverSeesOldBytesAfterCloseAndQuickReopen) {
    // Close, reopen and new data all before the reader looks again: the reader must be told
    // the stream restarted and then read only the new bytes.
    rdr::JNIInStream in(64);
    const std::vector<std::uint8_t> old(100, 0xEE);
    in.put(old);
    EXPECT_EQ(in.readByte(), 0xEE);  // the read buffer now holds 63 stale bytes
    in.close();
    in.reopen();
    const std::uint8_t fresh[] = {4, 5};
    in.put(fresh);
    while (in.getend() != in.getptr()) in.readByte();  // stale bytes already buffered
    EXPECT_THROW(in.readByte(), rdr::Exception);
    EXPECT_EQ(in.readByte(), 4);
    EXPECT_EQ(in.readByte(), 5);
}

TEST(JNIInStream, ProducerAndConsumerThreadsAgreeOnEveryByte) {
    rdr::JNIInStream in(100);
    const auto data = pattern(200000);
    std::thread producer([&] {
        for (std::size_t i = 0; i < data.size(); i += 1234)
            in.put({data.data() + i, std::min<std::size_t>(1234, data.size() - i)});
    });
    std::vector<std::uint8_t> got(data.size());
    in.readInto(got.data(), static_cast<int>(got.size()));
    producer.join();
    EXPECT_EQ(got, data);
}

}  // namespace
