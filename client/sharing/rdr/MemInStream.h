// rdr::MemInStream: reads a caller-owned block of memory that must outlive the stream; the
// end of the block is the end of the stream. One thread at a time.
#pragma once

#include <span>

#include "client/sharing/rdr/InStream.h"

namespace rdr {

class MemInStream : public InStream {
public:
    explicit MemInStream(std::span<const std::uint8_t> data) : start_(data.data()) {
        ptr_ = data.data();
        end_ = data.data() + data.size();
    }
    std::int64_t position() const override { return ptr_ - start_; }
    std::int64_t remaining() const { return end_ - ptr_; }

protected:
    int overrun(int, int) override { throw Exception("End of stream"); }

private:
    const std::uint8_t* start_;
};

}  // namespace rdr
