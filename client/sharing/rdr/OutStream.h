// rdr::OutStream: buffered output of bytes and integers; inline helpers write into
// [ptr, end) and call the virtual overrun only when the buffer is full.
// A stream belongs to one writing thread at a time; subclasses own their buffers.
#pragma once

#include <cstdint>
#include <cstring>

#include "client/sharing/rdr/Exception.h"

namespace rdr {

class OutStream {
public:
    virtual ~OutStream() = default;

    int ensure(int itemSize, int nItems = 1) {
        const std::int64_t room = end_ - ptr_;
        if (static_cast<std::int64_t>(itemSize) * nItems <= room) return nItems;
        if (itemSize > room) return overrun(itemSize, nItems);
        return static_cast<int>(room / itemSize);
    }

    void writeByte(std::uint8_t v) {
        ensure(1);
        *ptr_++ = v;
    }
    void writeBE16(std::uint16_t v) {
        ensure(2);
        ptr_[0] = static_cast<std::uint8_t>(v >> 8);
        ptr_[1] = static_cast<std::uint8_t>(v);
        ptr_ += 2;
    }
    void writeBE32(std::uint32_t v) {
        ensure(4);
        ptr_[0] = static_cast<std::uint8_t>(v >> 24);
        ptr_[1] = static_cast<std::uint8_t>(v >> 16);
        ptr_[2] = static_cast<std::uint8_t>(v >> 8);
        ptr_[3] = static_cast<std::uint8_t>(v);
        ptr_ += 4;
    }
    void writeRaw16(std::uint16_t v) {
        ensure(2);
        std::memcpy(ptr_, &v, 2);
        ptr_ += 2;
    }
    void writeRaw32(std::uint32_t v) {
        ensure(4);
        std::memcpy(ptr_, &v, 4);
        ptr_ += 4;
    }
    // The three low-order (or high-order) bytes of v, least significant first, which is
    // memory order on the little-endian machines this runs on.
    void writeRaw24Low(std::uint32_t v) {
        ensure(3);
        ptr_[0] = static_cast<std::uint8_t>(v);
        ptr_[1] = static_cast<std::uint8_t>(v >> 8);
        ptr_[2] = static_cast<std::uint8_t>(v >> 16);
        ptr_ += 3;
    }
    void writeRaw24High(std::uint32_t v) {
        ensure(3);
        ptr_[0] = static_cast<std::uint8_t>(v >> 8);
        ptr_[1] = static_cast<std::uint8_t>(v >> 16);
        ptr_[2] = static_cast<std::uint8_t>(v >> 24);
        ptr_ += 3;
    }

    virtual void writeFrom(const void* src, int len) {
        auto* in = static_cast<const std::uint8_t*>(src);
        while (len > 0) {
            const int n = ensure(1, len);
            std::memcpy(ptr_, in, static_cast<std::size_t>(n));
            ptr_ += n;
            in += n;
            len -= n;
        }
    }

    virtual std::int64_t lengthWritten() const = 0;
    virtual void flush() {}

    // Direct access for streams layered on this one (the deflating stream).
    std::uint8_t* getptr() const { return ptr_; }
    std::uint8_t* getend() const { return end_; }
    void setptr(std::uint8_t* p) { ptr_ = p; }

protected:
    // Makes room for at least one item of itemSize bytes; returns how many of nItems fit.
    virtual int overrun(int itemSize, int nItems) = 0;

    std::uint8_t* ptr_ = nullptr;
    std::uint8_t* end_ = nullptr;
};

}  // namespace rdr
