// rdr::InStream: buffered input of bytes and big-endian or memory-order integers; the inline
// helpers read from [ptr, end) and only call the virtual overrun at buffer boundaries.
// A stream belongs to one reading thread at a time; subclasses own their buffers.
#pragma once

#include <cstdint>
#include <cstring>

#include "client/sharing/rdr/Exception.h"

namespace rdr {

class InStream {
public:
    virtual ~InStream() = default;

    // Makes at least one item of itemSize readable; returns how many of nItems are.
    int ensure(int itemSize, int nItems = 1) {
        const std::int64_t avail = end_ - ptr_;
        if (static_cast<std::int64_t>(itemSize) * nItems <= avail) return nItems;
        if (itemSize > avail) return overrun(itemSize, nItems);
        return static_cast<int>(avail / itemSize);
    }

    std::uint8_t readByte() {
        ensure(1);
        return *ptr_++;
    }
    std::uint16_t readBE16() {
        ensure(2);
        std::uint16_t v = static_cast<std::uint16_t>(ptr_[0] << 8 | ptr_[1]);
        ptr_ += 2;
        return v;
    }
    std::uint32_t readBE32() {
        ensure(4);
        std::uint32_t v = std::uint32_t(ptr_[0]) << 24 | std::uint32_t(ptr_[1]) << 16 |
                          std::uint32_t(ptr_[2]) << 8 | std::uint32_t(ptr_[3]);
        ptr_ += 4;
        return v;
    }
    std::uint16_t readRaw16() {
        ensure(2);
        std::uint16_t v;
        std::memcpy(&v, ptr_, 2);
        ptr_ += 2;
        return v;
    }
    std::uint32_t readRaw32() {
        ensure(4);
        std::uint32_t v;
        std::memcpy(&v, ptr_, 4);
        ptr_ += 4;
        return v;
    }
    void skipBytes(std::int64_t n) {
        while (n > 0) {
            const int step = n > (1 << 30) ? (1 << 30) : static_cast<int>(n);
            const int got = ensure(1, step);
            ptr_ += got;
            n -= got;
        }
    }

    // Copies exactly len bytes.
    virtual void readInto(void* dst, int len) {
        auto* out = static_cast<std::uint8_t*>(dst);
        while (len > 0) {
            const int n = ensure(1, len);
            std::memcpy(out, ptr_, static_cast<std::size_t>(n));
            ptr_ += n;
            out += n;
            len -= n;
        }
    }

    // Bytes consumed since the stream was made.
    virtual std::int64_t position() const = 0;

    // Direct access for streams layered on this one (the inflating stream).
    const std::uint8_t* getptr() const { return ptr_; }
    const std::uint8_t* getend() const { return end_; }
    void setptr(const std::uint8_t* p) { ptr_ = p; }

protected:
    // Refills so that at least one item of itemSize bytes is readable; returns how many of
    // nItems are now readable, or throws.
    virtual int overrun(int itemSize, int nItems) = 0;

    const std::uint8_t* ptr_ = nullptr;
    const std::uint8_t* end_ = nullptr;
};

}  // namespace rdr
