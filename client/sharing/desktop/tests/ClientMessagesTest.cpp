// The host's parser of client messages from 0xC1 frames: message by message, stopping at
// the first incomplete or unknown message.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/sharing/desktop/ClientMessages.h"

namespace {

// Each callback is recorded as one line of text, so a test can compare the whole sequence and its
// order.
struct Recorder : rfbmsg::ClientMessageHandler {
    std::vector<std::string> seen;
    void setPixelFormat(const rfb::PixelFormat& f) override { seen.push_back("format " + std::to_string(f.bitsPerPixel)); }
    void setEncodings(std::span<const std::int32_t> e) override {
        std::string s = "encodings";
        for (auto v : e) s += " " + std::to_string(v);
        seen.push_back(s);
    }
    void updateRequest(bool inc, const rfb::Rect& r) override {
        seen.push_back("request " + std::to_string(inc) + " " + std::to_string(r.left) + " " + std::to_string(r.top) +
                       " " + std::to_string(r.right) + " " + std::to_string(r.bottom));
    }
    void keyEvent(bool down, std::uint32_t k) override { seen.push_back("key " + std::to_string(down) + " " + std::to_string(k)); }
    void pointerEvent(std::uint8_t m, int x, int y) override {
        seen.push_back("pointer " + std::to_string(m) + " " + std::to_string(x) + " " + std::to_string(y));
    }
    // The recorded number is in characters, not bytes.
    void cutText(std::u16string t) override { seen.push_back("cut " + std::to_string(t.size())); }
};

using Bytes = std::vector<std::uint8_t>;
// Joins the byte blocks in the given order, to build blocks that hold several messages.
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace

TEST(ClientMessages, EachCompleteMessageIsHandledAndTheRestOfTheBlockDropped) {
    // Type 5 with mask 1; x is the big-endian pair 0x01 0x00 = 256 and y is 0x00 0x20 = 32.
    const Bytes pointer = {5, 1, 0x01, 0x00, 0x00, 0x20};                // mask 1 at (256, 32)
    // Type 4, down flag 1, two padding bytes, then the big-endian key 0x0000FF0D = 65293.
    const Bytes key = {4, 1, 0, 0, 0, 0, 0xFF, 0x0D};                     // Return down
    // Type 3 with incremental 1, then x 10, y 20, width 30, height 40; the handler receives the
    // rect (10, 20)-(40, 60).
    const Bytes request = {3, 1, 0, 10, 0, 20, 0, 30, 0, 40};
    // Type 2, one padding byte and a count of 3, then three big-endian 32-bit values: 1, 16 and
    // 0xFFFFFF11, which reads as -239 when signed.
    const Bytes encodings = {2, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0, 16, 0xFF, 0xFF, 0xFF, 0x11};
    Bytes format = {0, 0, 0, 0, 16, 16, 0, 1, 0, 63, 0, 31, 0, 31, 0, 6, 11, 0, 0, 0};
    // Type 6, three padding bytes, then the big-endian length 5; the trailing odd byte '!' does
    // not make a character.
    const Bytes cut = {6, 0, 0, 0, 0, 0, 0, 5, 'h', 0, 'i', 0, '!'};     // 5 bytes: 2 characters
    struct Case {
        const char* name;
        Bytes block;
        std::vector<std::string> expected;
    };
    // Parsing stops at a truncated message, an unknown type (9), or a length that runs past the
    // block, and whatever follows is dropped.
    const std::vector<Case> cases = {
        {"a pointer event then half a key event injects the pointer only",
         cat({pointer, Bytes(key.begin(), key.begin() + 4)}), {"pointer 1 256 32"}},
        {"messages back to back", cat({request, key, pointer}),
         {"request 1 10 20 40 60", "key 1 65293", "pointer 1 256 32"}},
        {"encodings keep their order and sign", encodings, {"encodings 1 16 -239"}},
        {"pixel format", format, {"format 16"}},
        {"cut text of 5 bytes gives 2 characters", cut, {"cut 2"}},
        {"an unknown type ends the block", cat({pointer, Bytes{9, 0, 0, 0}, key}), {"pointer 1 256 32"}},
        {"a cut text longer than the block is dropped", Bytes{6, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 'x'}, {}},
        {"a SetEncodings header alone is incomplete", Bytes{2, 0, 0xFF}, {}},
        {"an empty block", Bytes{}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder r;
        // Only the callbacks are checked here; the byte count that is returned is ignored.
        rfbmsg::parseClientMessages(c.block, r);
        EXPECT_EQ(r.seen, c.expected);
    }
}
