// rdr::MemOutStream: an output stream into a growable memory buffer that it owns; the
// encoders build rectangle records in it. One thread at a time.
#pragma once

#include <memory>
#include <span>

#include "client/sharing/rdr/OutStream.h"

namespace rdr {

class MemOutStream : public OutStream {
public:
    explicit MemOutStream(int initialCapacity = 1024);

    std::int64_t lengthWritten() const override { return ptr_ - start_; }
    void writeFrom(const void* src, int len) override;

    const std::uint8_t* bytes() const { return start_; }
    std::size_t size() const { return static_cast<std::size_t>(ptr_ - start_); }
    std::span<const std::uint8_t> data() const { return {start_, size()}; }
    std::size_t capacity() const { return static_cast<std::size_t>(end_ - start_); }
    void reset() { ptr_ = start_; }

protected:
    int overrun(int itemSize, int nItems) override;

private:
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::uint8_t* start_;
};

}  // namespace rdr
