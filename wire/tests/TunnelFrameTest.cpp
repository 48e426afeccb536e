/*
 * Covers the tunnel framing. Each frame is one type byte, a four-byte big-endian payload length,
 * then the payload. encodeFrame, keepAliveFrame, encodeBinaryFrame and appendFrame build frames,
 * and frameKind maps type 0 to keep-alive, 1–127 to text and 128–255 to binary. FrameDecoder takes
 * bytes through feed in any chunking and hands out whole frames through next. It rejects a
 * declared length above its bound as soon as the header is in, and stays bad after that.
 */
#include <gtest/gtest.h>

#include "wire/FrameDecoder.h"
#include "wire/TunnelFrame.h"

namespace wire {
namespace {

// Taking ints lets character literals and values above 127 sit in one list without casts; each
// value is truncated to uint8_t.
Bytes bytes(std::initializer_list<int> values) {
    Bytes out;
    for (int v : values) out.push_back(static_cast<uint8_t>(v));
    return out;
}

TEST(TunnelFrame, EncodesHeaderBigEndianThenPayload) {
    const Bytes payload = bytes({'a', 0, 'b', 0});
    // Type 7 is followed by the length 4 as 0,0,0,4, then the four payload bytes.
    EXPECT_EQ(encodeFrame(7, payload), bytes({7, 0, 0, 0, 4, 'a', 0, 'b', 0}));
    EXPECT_EQ(keepAliveFrame(), bytes({0, 0, 0, 0, 0}));
    // The 16-bit value 0x0102 is written big-endian as 1,2 ahead of the payload, and the length 3
    // counts those two bytes plus the one payload byte.
    EXPECT_EQ(encodeBinaryFrame(206, 0x0102, bytes({9})), bytes({206, 0, 0, 0, 3, 1, 2, 9}));
}

TEST(TunnelFrame, TypeRanges) {
    EXPECT_EQ(frameKind(0), FrameKind::KeepAlive);
    EXPECT_EQ(frameKind(1), FrameKind::Text);
    EXPECT_EQ(frameKind(127), FrameKind::Text);
    EXPECT_EQ(frameKind(128), FrameKind::Binary);
    EXPECT_EQ(frameKind(255), FrameKind::Binary);
    EXPECT_EQ(kMaxBinaryPayload, 16379u);
}

// A buffer of several frames of different sizes, including an empty one and one whose
// length needs all four length bytes to be read right.
Bytes mixedStream() {
    // The stream is 326 bytes: four headers of five bytes each, plus payloads of 0, 4, 300 and 2
    // bytes. The 300-byte length is encoded as 0,0,1,44, so a decoder that read only the last
    // length byte would take it as 44.
    Bytes stream;
    appendFrame(stream, 0, {});
    appendFrame(stream, 2, bytes({'<', 0, 'M', 0}));
    Bytes big(300, 0xAB);
    appendFrame(stream, 204, big);
    appendFrame(stream, 128, bytes({0, 1}));
    return stream;
}

// Cuts run from 0 to the full size inclusive, so both an empty first feed and an empty second feed
// are tried. A fresh decoder is used for each cut, and buffered() must be 0 afterwards, so no
// bytes are left over.
TEST(FrameDecoder, EveryTwoWaySplitYieldsTheSameFramesInOrder) {
    const Bytes stream = mixedStream();
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        // The bound of 1<<20 (1,048,576 bytes) is well above the largest payload of 300 bytes, so
        // no frame here is rejected for size.
        FrameDecoder decoder(1 << 20);
        std::vector<Frame> frames;
        decoder.feed(std::span(stream).first(cut));
        while (auto f = decoder.next()) frames.push_back(*f);
        decoder.feed(std::span(stream).subspan(cut));
        while (auto f = decoder.next()) frames.push_back(*f);
        ASSERT_EQ(frames.size(), 4u) << "cut at " << cut;
        EXPECT_EQ(frames[0].type, 0);
        EXPECT_TRUE(frames[0].payload.empty());
        EXPECT_EQ(frames[1].type, 2);
        EXPECT_EQ(frames[1].payload, bytes({'<', 0, 'M', 0}));
        EXPECT_EQ(frames[2].payload.size(), 300u);
        EXPECT_EQ(frames[3].type, 128);
        EXPECT_EQ(decoder.buffered(), 0u);
    }
}

TEST(FrameDecoder, ByteByByteFeedKeepsOrder) {
    const Bytes stream = mixedStream();
    FrameDecoder decoder(1 << 20);
    std::vector<uint8_t> types;
    for (uint8_t b : stream) {
        // Each byte is fed as a one-element span over the loop variable, and next is drained after
        // every byte.
        decoder.feed(std::span(&b, 1));
        while (auto f = decoder.next()) types.push_back(f->type);
    }
    EXPECT_EQ(types, (std::vector<uint8_t>{0, 2, 204, 128}));
}

// The header declares 0xFFFFFFFF bytes against a bound of 1000. The decoder must go bad from the
// header alone, without waiting for payload, and drop what it had buffered.
TEST(FrameDecoder, LengthOverBoundIsBadBeforeAnyPayloadArrives) {
    FrameDecoder decoder(1000);
    const Bytes header = bytes({204, 0xFF, 0xFF, 0xFF, 0xFF});
    decoder.feed(header);
    EXPECT_FALSE(decoder.next());
    EXPECT_TRUE(decoder.bad());
    EXPECT_EQ(decoder.buffered(), 0u);
    decoder.feed(keepAliveFrame());
    EXPECT_FALSE(decoder.next()) << "a bad stream stays bad";
}

// The bound is inclusive: a payload of exactly 3 bytes passes a bound of 3.
TEST(FrameDecoder, LengthAtBoundIsAccepted) {
    FrameDecoder decoder(3);
    decoder.feed(encodeFrame(130, bytes({1, 2, 3})));
    auto frame = decoder.next();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->payload.size(), 3u);
    EXPECT_FALSE(decoder.bad());
}

}  // namespace
}  // namespace wire
