// RecordWriter: bounds-checked writing of rectangle records into a caller's buffer; every
// write past the end throws instead of overrunning. Owned by the encoding call on the stack.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>

#include "client/sharing/rdr/Exception.h"

namespace rfb {

class RecordWriter {
public:
    explicit RecordWriter(std::span<std::uint8_t> dest) : begin_(dest.data()), p_(dest.data()), end_(dest.data() + dest.size()) {}

    std::uint8_t* reserve(std::size_t n) {
        if (static_cast<std::size_t>(end_ - p_) < n) throw rdr::Exception("encoder buffer too small");
        std::uint8_t* at = p_;
        p_ += n;
        return at;
    }
    void u8(std::uint8_t v) { *reserve(1) = v; }
    void be16(std::uint16_t v) {
        std::uint8_t* q = reserve(2);
        q[0] = std::uint8_t(v >> 8);
        q[1] = std::uint8_t(v);
    }
    void be32(std::uint32_t v) {
        std::uint8_t* q = reserve(4);
        q[0] = std::uint8_t(v >> 24);
        q[1] = std::uint8_t(v >> 16);
        q[2] = std::uint8_t(v >> 8);
        q[3] = std::uint8_t(v);
    }
    // A pixel in memory order, as wide as its type.
    template <typename T>
    void pixel(T v) {
        std::memcpy(reserve(sizeof(T)), &v, sizeof(T));
    }
    void bytes(const void* src, std::size_t n) {
        if (n) std::memcpy(reserve(n), src, n);
    }

    std::size_t written() const { return static_cast<std::size_t>(p_ - begin_); }
    std::uint8_t* current() { return p_; }
    void rewind(std::size_t to) { p_ = begin_ + to; }
    std::size_t room() const { return static_cast<std::size_t>(end_ - p_); }

private:
    std::uint8_t* begin_;
    std::uint8_t* p_;
    std::uint8_t* end_;
};

}  // namespace rfb
