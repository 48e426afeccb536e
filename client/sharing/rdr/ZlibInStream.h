// rdr::ZlibInStream: inflates a given number of compressed bytes taken from an underlying
// input stream (caller-owned, attached per block); owns its output buffer and inflate state.
// One thread at a time.
#pragma once

#include <memory>

#include "client/sharing/rdr/InStream.h"

namespace rdr {

class ZlibInStream : public InStream {
public:
    explicit ZlibInStream(int bufSize = 0);
    ~ZlibInStream() override;
    ZlibInStream(const ZlibInStream&) = delete;
    ZlibInStream& operator=(const ZlibInStream&) = delete;

    // Takes the next compressedLength bytes of underlying as this stream's input.
    void attachTo(InStream* underlying, std::int64_t compressedLength);
    // Consumes (and discards) whatever is left of the attached input, then detaches, so the
    // underlying stream stands exactly after the compressed block.
    void drain();
    std::int64_t position() const override { return offset_ + (ptr_ - start_); }
    std::int64_t compressedLeft() const { return bytesIn_; }

protected:
    int overrun(int itemSize, int nItems) override;

private:
    void decompress();

    InStream* underlying_ = nullptr;
    int bufSize_;
    std::int64_t offset_ = 0;
    struct State;
    std::unique_ptr<State> zs_;
    std::int64_t bytesIn_ = 0;
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::uint8_t* start_;
};

}  // namespace rdr
