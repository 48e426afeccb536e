/*
 * Grows a single owned buffer: writes go straight into it, and overrun replaces it with a larger
 * copy.
 */
#include "client/sharing/rdr/MemOutStream.h"

#include <algorithm>

namespace rdr {

MemOutStream::MemOutStream(int initialCapacity)
    : buffer_(new std::uint8_t[static_cast<std::size_t>(std::max(initialCapacity, 1))]) {
    start_ = ptr_ = buffer_.get();
    end_ = start_ + std::max(initialCapacity, 1);
}

void MemOutStream::writeFrom(const void* src, int len) {
    if (len <= 0) return;
    if (end_ - ptr_ < len) overrun(len, 1);
    std::memcpy(ptr_, src, static_cast<std::size_t>(len));
    ptr_ += len;
}

int MemOutStream::overrun(int itemSize, int nItems) {
    const std::int64_t used = ptr_ - start_;
    const std::int64_t old = end_ - start_;
    std::int64_t want = used + static_cast<std::int64_t>(itemSize) * nItems;
    // The buffer grows to at least double: with 1024 bytes, 1000 used and a 100-byte item, want is
    // 1100, which is raised to 2048.
    if (old * 2 > want) want = old * 2;
    if (want > (std::int64_t(1) << 31) - 1) {
        // Sizes are 32-bit; a larger buffer could not be described by lengthWritten users.
        want = std::max<std::int64_t>(used + itemSize, (std::int64_t(1) << 31) - 1);
        if (want > (std::int64_t(1) << 31) - 1) throw Exception("MemOutStream overrun: buffer too large");
    }
    std::unique_ptr<std::uint8_t[]> grown(new std::uint8_t[static_cast<std::size_t>(want)]);
    std::memcpy(grown.get(), start_, static_cast<std::size_t>(used));
    buffer_ = std::move(grown);
    start_ = buffer_.get();
    ptr_ = start_ + used;
    end_ = start_ + want;
    const std::int64_t fit = (end_ - ptr_) / itemSize;
    return fit < nItems ? static_cast<int>(fit) : nItems;
}

}  // namespace rdr
