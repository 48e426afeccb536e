// rdr::ZlibOutStream: deflates everything written to it (at the level and strategy given;
// zlib's default level unless told otherwise) into an
// underlying output stream that the caller owns and that must outlive the writes; the
// deflate state and the input buffer are owned here. One thread at a time.
#pragma once

#include <memory>

#include "client/sharing/rdr/OutStream.h"

namespace rdr {

class ZlibOutStream : public OutStream {
public:
    // level: zlib's 0..9 or -1 for its default; strategy: zlib's (0 default, 1 filtered,
    // 2 Huffman only, 3 run-length).
    explicit ZlibOutStream(OutStream* underlying = nullptr, int bufSize = 0, int level = -1, int strategy = 0);
    ~ZlibOutStream() override;
    ZlibOutStream(const ZlibOutStream&) = delete;
    ZlibOutStream& operator=(const ZlibOutStream&) = delete;

    void attachTo(OutStream* underlying) { underlying_ = underlying; }
    // Drops what is buffered and starts a new zlib stream with the same settings, keeping
    // the deflate state's memory (a fresh stream allocates and clears a few hundred KB).
    void restart();
    // Codes what is written from now on at another level. Only levels 4 to 9 are switched
    // between (zlib codes them with the same matcher, so no block has to be ended); false,
    // and the level unchanged, for any other change.
    bool setLevel(int level);
    int level() const { return level_; }
    // Deflates the buffered input with a sync flush, so the receiver can decode every byte
    // written so far.
    void flush() override;
    std::int64_t lengthWritten() const override { return offset_ + (ptr_ - start_); }

protected:
    int overrun(int itemSize, int nItems) override;

private:
    // Runs deflate over [next_in, avail_in) into the underlying stream until deflate no
    // longer fills the output space it is given.
    void deflateInto(int flushMode);
    // Hands the buffered input to deflate without a flush.
    void pushBuffered();

    OutStream* underlying_;
    int bufSize_;
    int level_;
    int strategy_;
    std::int64_t offset_ = 0;
    struct State;
    std::unique_ptr<State> zs_;
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::uint8_t* start_;
    // Set once deflate has taken input that no sync flush has pushed out yet: without it a
    // flush that finds the buffer empty would leave deflate's pending bits behind.
    bool unflushed_ = false;
};

}  // namespace rdr
