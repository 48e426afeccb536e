// Fuzz target: 0xC1 client data as the host's parser sees it, and as the host cuts it into
// slot-sized blocks. Nothing may crash, read past the block or allocate without bound.
#include <cstddef>
#include <cstdint>
#include <span>

#include "client/sharing/desktop/ClientMessages.h"

namespace {

struct Sink : rfbmsg::ClientMessageHandler {
    std::size_t seen = 0;
    void setPixelFormat(const rfb::PixelFormat& f) override { seen += f.bitsPerPixel; }
    void setEncodings(std::span<const std::int32_t> e) override { seen += e.size(); }
    void updateRequest(bool, const rfb::Rect& r) override { seen += static_cast<std::size_t>(r.area()); }
    void keyEvent(bool, std::uint32_t k) override { seen += k; }
    void pointerEvent(std::uint8_t m, int x, int y) override { seen += m + x + y; }
    void cutText(std::u16string t) override { seen += t.size(); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> block(data, size);
    Sink sink;
    const std::size_t used = rfbmsg::parseClientMessages(block, sink);
    if (used > size) __builtin_trap();
    // Walking the lengths as the host does when it cuts blocks must end inside the data.
    std::size_t at = 0;
    while (at < size) {
        const std::int64_t n = rfbmsg::messageLength(block.subspan(at));
        if (n <= 0) break;
        at += static_cast<std::size_t>(n);
        if (at > size) __builtin_trap();
    }
    return 0;
}
