/*
 * Compresses written bytes into an underlying OutStream through a single deflate stream. Writes
 * collect in an owned buffer. overrun and setLevel push that buffer through deflate without
 * flushing, while flush adds a sync flush so everything written so far can be decoded. unflushed_
 * records that deflate may still hold input it has not emitted, so flush runs even when the buffer
 * is empty.
 */
#include "client/sharing/rdr/ZlibOutStream.h"

#include <zlib.h>

#include <cstdio>

namespace rdr {

struct ZlibOutStream::State {
    z_stream zs{};
};

ZlibOutStream::ZlibOutStream(OutStream* underlying, int bufSize, int level, int strategy)
    : underlying_(underlying),
      bufSize_(bufSize > 0 ? bufSize : 16384),
      level_(level == Z_DEFAULT_COMPRESSION ? 6 : level),
      strategy_(strategy),
      zs_(new State) {
    if (deflateInit2(&zs_->zs, level, Z_DEFLATED, 15, 8, strategy) != Z_OK)
        throw Exception("ZlibOutStream: deflateInit failed");
    buffer_.reset(new std::uint8_t[static_cast<std::size_t>(bufSize_)]);
    start_ = ptr_ = buffer_.get();
    end_ = start_ + bufSize_;
}

ZlibOutStream::~ZlibOutStream() {
    // Errors are swallowed because a destructor must not throw.
    try {
        flush();
    } catch (const Exception&) {
    }
    deflateEnd(&zs_->zs);
}

void ZlibOutStream::restart() {
    if (deflateReset(&zs_->zs) != Z_OK) throw Exception("ZlibOutStream: deflateReset failed");
    offset_ = 0;
    ptr_ = start_;
    unflushed_ = false;
}

void ZlibOutStream::deflateInto(int flushMode) {
    if (!underlying_) throw Exception("ZlibOutStream: no underlying stream");
    z_stream& zs = zs_->zs;
    do {
        // Each pass gives deflate all the free room of the underlying stream; a full output means
        // more may be pending, so the loop repeats.
        underlying_->ensure(1);
        std::uint8_t* out = underlying_->getptr();
        zs.next_out = out;
        zs.avail_out = static_cast<uInt>(underlying_->getend() - out);
        if (deflate(&zs, flushMode) != Z_OK) throw Exception("ZlibOutStream: deflate failed");
        underlying_->setptr(zs.next_out);
    } while (zs.avail_out == 0);
}

void ZlibOutStream::pushBuffered() {
    z_stream& zs = zs_->zs;
    zs.next_in = start_;
    zs.avail_in = static_cast<uInt>(ptr_ - start_);
    deflateInto(Z_NO_FLUSH);
    unflushed_ = true;
    // Any unconsumed input moves to the buffer front and is kept for the next push.
    if (zs.avail_in != 0) {
        std::fputs("z out buf not full, but in data not consumed\n", stderr);
        const auto consumed = zs.next_in - start_;
        std::memmove(start_, zs.next_in, zs.avail_in);
        offset_ += consumed;
        ptr_ = start_ + zs.avail_in;
    } else {
        offset_ += ptr_ - start_;
        ptr_ = start_;
    }
}

int ZlibOutStream::overrun(int itemSize, int nItems) {
    if (itemSize > bufSize_) throw Exception("ZlibOutStream overrun: max itemSize exceeded");
    while (end_ - ptr_ < itemSize) pushBuffered();
    const auto fit = (end_ - ptr_) / itemSize;
    return fit < nItems ? static_cast<int>(fit) : nItems;
}

bool ZlibOutStream::setLevel(int level) {
    if (level == level_) return true;
    // Levels are changed in place only within 4..9; a false return leaves the level unchanged.
    if (level < 4 || level > 9 || level_ < 4) return false;
    // What is buffered was written for the old level.
    if (ptr_ != start_) pushBuffered();
    // With the same matcher deflateParams only changes the search limits; it neither ends
    // a block nor writes output.
    if (deflateParams(&zs_->zs, level, strategy_) != Z_OK) throw Exception("ZlibOutStream: deflateParams failed");
    level_ = level;
    return true;
}

void ZlibOutStream::flush() {
    if (ptr_ == start_ && !unflushed_) return;
    z_stream& zs = zs_->zs;
    zs.next_in = start_;
    zs.avail_in = static_cast<uInt>(ptr_ - start_);
    do {
        deflateInto(Z_SYNC_FLUSH);
    } while (zs.avail_in != 0);
    offset_ += ptr_ - start_;
    ptr_ = start_;
    unflushed_ = false;
}

}  // namespace rdr
