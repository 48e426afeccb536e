/*
 * Splits a block into RFB client messages. messageLength sizes the front message from its type
 * byte, and parseClientMessages turns each complete one into a handler call. The return value
 * tells the caller how many bytes to drop and keep the rest.
 */
#include "client/sharing/desktop/ClientMessages.h"

#include <vector>

namespace rfbmsg {

namespace {

std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
std::uint32_t be32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

}  // namespace

std::int64_t messageLength(std::span<const std::uint8_t> d) {
    if (d.empty()) return 0;
    std::int64_t n;
    switch (d[0]) {
    // SetPixelFormat: four header bytes and the 16-byte pixel format read at offset 4.
    case 0: n = 20; break;
    case 2:
        // The count sits in bytes 2 and 3, so fewer than four bytes cannot be sized yet; three
        // encodings give 4 + 12 = 16 bytes.
        if (d.size() < 4) return 0;
        n = 4 + 4 * std::int64_t(be16(&d[2]));
        break;
    case 3: n = 10; break;
    case 4: n = 8; break;
    case 5: n = 6; break;
    case 6:
        if (d.size() < 8) return 0;
        // Summed in 64 bits, so a length near 2^32 cannot wrap around.
        n = 8 + std::int64_t(be32(&d[4]));
        break;
    default: return -1;
    }
    return std::int64_t(d.size()) >= n ? n : 0;
}

std::size_t parseClientMessages(std::span<const std::uint8_t> block, ClientMessageHandler& h) {
    std::size_t at = 0;
    while (at < block.size()) {
        const auto rest = block.subspan(at);
        const std::int64_t n = messageLength(rest);
        // Stops on 0 (incomplete) as well as on -1 (unknown type), so nothing after an unknown
        // type is parsed.
        if (n <= 0) break;
        const std::uint8_t* p = rest.data();
        switch (p[0]) {
        case 0:
            h.setPixelFormat(rfb::PixelFormat::fromWire(std::span<const std::uint8_t, 16>(p + 4, 16)));
            break;
        case 2: {
            // messageLength has already checked that all the counted entries are present.
            std::vector<std::int32_t> list(be16(p + 2));
            for (std::size_t i = 0; i < list.size(); ++i) list[i] = static_cast<std::int32_t>(be32(p + 4 + 4 * i));
            h.setEncodings(list);
            break;
        }
        case 3:
            h.updateRequest(p[1] != 0, rfb::Rect::fromSize(be16(p + 2), be16(p + 4), be16(p + 6), be16(p + 8)));
            break;
        case 4: h.keyEvent(p[1] != 0, be32(p + 4)); break;
        case 5: h.pointerEvent(p[1], be16(p + 2), be16(p + 4)); break;
        case 6: {
            const std::uint32_t len = be32(p + 4);
            // An odd byte count drops the final byte from the text, though the whole message is
            // still consumed.
            std::u16string text(len / 2, u'\0');
            for (std::size_t i = 0; i < text.size(); ++i)
                text[i] = static_cast<char16_t>(p[8 + 2 * i] | p[8 + 2 * i + 1] << 8);
            h.cutText(std::move(text));
            break;
        }
        }
        at += static_cast<std::size_t>(n);
    }
    return at;
}

}  // namespace rfbmsg
