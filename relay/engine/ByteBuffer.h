// ByteBuffer: the bytes a connection has received and not yet consumed. The engine reads from
// the socket straight into its free space; the connection's handler consumes whole units from
// the front, which only moves a read index (the rest is moved down when room is needed).
// Owned by one connection and touched only by the loop that owns the connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>

namespace QVN {

class ByteBuffer {
public:
    std::size_t size() const { return end_ - begin_; }
    bool empty() const { return end_ == begin_; }
    std::size_t capacity() const { return capacity_; }
    const uint8_t* data() const { return bytes_.get() + begin_; }
    std::span<const uint8_t> readable() const { return {data(), size()}; }

    // Drops n bytes from the front (n <= size()).
    void consume(std::size_t n) {
        begin_ += n;
        if (begin_ == end_) begin_ = end_ = 0;
    }
    // Keeps only the first n bytes (n <= size()).
    void truncate(std::size_t n) {
        end_ = begin_ + n;
        if (begin_ == end_) begin_ = end_ = 0;
    }
    void clear() { begin_ = end_ = 0; }
    // Gives the memory back.
    void release() {
        bytes_.reset();
        capacity_ = begin_ = end_ = 0;
    }

    // Room for at least n more bytes after the readable ones, moving them to the front or
    // growing (at least doubling) as needed; returns the free space.
    std::span<uint8_t> prepare(std::size_t n) {
        if (capacity_ - end_ < n) {
            if (begin_ > 0 && capacity_ - size() >= n) {
                std::memmove(bytes_.get(), bytes_.get() + begin_, size());
            } else {
                std::size_t grown = capacity_ * 2 > size() + n ? capacity_ * 2 : size() + n;
                auto bigger = std::make_unique_for_overwrite<uint8_t[]>(grown);
                if (size() > 0) std::memcpy(bigger.get(), bytes_.get() + begin_, size());
                bytes_ = std::move(bigger);
                capacity_ = grown;
            }
            end_ -= begin_;
            begin_ = 0;
        }
        return {bytes_.get() + end_, capacity_ - end_};
    }
    // Moves the readable bytes to the front, so all free space follows them.
    void compact() {
        if (begin_ == 0) return;
        std::memmove(bytes_.get(), bytes_.get() + begin_, size());
        end_ -= begin_;
        begin_ = 0;
    }
    // The free space as it is, without moving or growing (what a read may fill at once).
    std::span<uint8_t> freeSpace() { return {bytes_.get() + end_, capacity_ - end_}; }
    // Makes n bytes written into the free space readable.
    void commit(std::size_t n) { end_ += n; }

    void append(std::span<const uint8_t> bytes) {
        if (bytes.empty()) return;
        std::memcpy(prepare(bytes.size()).data(), bytes.data(), bytes.size());
        commit(bytes.size());
    }

private:
    std::unique_ptr<uint8_t[]> bytes_;
    std::size_t capacity_ = 0;
    std::size_t begin_ = 0, end_ = 0;
};

}  // namespace QVN
