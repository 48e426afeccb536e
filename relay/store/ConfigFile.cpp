#include "relay/store/ConfigFile.h"

#include <fstream>
#include <string>

#include "wire/Bytes.h"
#include "wire/Utf.h"

namespace QVN {

wire::XmlPtr readConfigFile(const std::filesystem::path& path, std::u16string_view tag, wire::XmlError* error) {
    const wire::XmlPtr& empty = wire::XmlElement::empty();
    if (error) *error = wire::XmlError::None;
    std::ifstream in(path, std::ios::binary);
    if (!in) return empty;
    // Read in pieces up to the limit, so neither a huge file nor a device without a size
    // (a pipe, /dev/zero) can make the reader allocate without bound.
    constexpr std::size_t kChunk = 64 * 1024;
    std::string bytes;
    while (in) {
        const std::size_t had = bytes.size();
        bytes.resize(had + kChunk);
        in.read(bytes.data() + had, kChunk);
        bytes.resize(had + static_cast<std::size_t>(in.gcount()));
        if (bytes.size() > kMaxConfigFileSize) return empty;
    }
    if (bytes.empty()) return empty;

    const auto byte = [&](std::size_t i) { return static_cast<uint8_t>(bytes[i]); };
    bool utf16 = bytes.size() >= 2 && byte(0) == 0xFF && byte(1) == 0xFE;
    std::size_t skip = utf16 ? 2 : 0;
    if (!utf16 && bytes.size() % 2 == 0) {
        // Without a mark: UTF-16 text of ASCII-range characters has every high byte zero
        // and no low byte zero; 8-bit text has no zero bytes at all.
        utf16 = true;
        for (std::size_t i = 0; i < bytes.size() && utf16; i += 2)
            utf16 = byte(i) != 0 && byte(i + 1) == 0;
    }
    std::u16string text;
    if (utf16) {
        text = wire::utf16leToText(wire::asBytes(std::string_view(bytes).substr(skip)));
    } else {
        if (bytes.size() >= 3 && byte(0) == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF) skip = 3;
        text = wire::latin1ToUtf16(std::string_view(bytes).substr(skip));
    }
    return wire::XmlElement::readText(text, tag, error);
}

}  // namespace QVN
