// The byte buffer type that frames, heads and payloads travel in.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace wire {

using Bytes = std::vector<uint8_t>;

inline std::span<const uint8_t> asBytes(std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

inline std::string_view asChars(std::span<const uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace wire
