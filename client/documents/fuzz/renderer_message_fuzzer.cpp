// The renderer's answers as the client reads them: a message head, then an info or tile body
// from a child that may be compromised by the document it renders.
#include <cstddef>
#include <cstdint>
#include <span>

#include "client/documents/RendererProtocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < docproto::kHeadSize) return 0;
    const auto head = docproto::parseHead(std::span<const std::uint8_t, docproto::kHeadSize>(data, docproto::kHeadSize));
    if (!head) return 0;
    const std::span<const std::uint8_t> body(data + docproto::kHeadSize, size - docproto::kHeadSize);
    docproto::decodeInfo(body);
    docproto::Reader r(body);
    while (r.ok() && !r.atEnd()) {
        r.i32();
        r.text();
    }
    return 0;
}
