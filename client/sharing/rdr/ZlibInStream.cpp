/*
 * Inflates one compressed block at a time out of another InStream. attachTo sets the underlying
 * stream and how many compressed bytes belong to the block. overrun compacts the output buffer and
 * calls decompress until an item fits. drain inflates and throws away whatever is left, so the
 * underlying stream ends up right after the block. The inflate state persists across attachments,
 * so one compressed stream can span several blocks.
 */
#include "client/sharing/rdr/ZlibInStream.h"

#include <zlib.h>

#include <algorithm>

namespace rdr {

struct ZlibInStream::State {
    z_stream zs{};
};

ZlibInStream::ZlibInStream(int bufSize) : bufSize_(bufSize > 0 ? bufSize : 16384), zs_(new State) {
    if (inflateInit(&zs_->zs) != Z_OK) throw Exception("ZlibInStream: inflateInit failed");
    buffer_.reset(new std::uint8_t[static_cast<std::size_t>(bufSize_)]);
    start_ = buffer_.get();
    ptr_ = end_ = start_;
}

ZlibInStream::~ZlibInStream() { inflateEnd(&zs_->zs); }

void ZlibInStream::attachTo(InStream* underlying, std::int64_t compressedLength) {
    underlying_ = underlying;
    bytesIn_ = compressedLength;
    ptr_ = end_ = start_;
}

void ZlibInStream::decompress() {
    z_stream& zs = zs_->zs;
    std::uint8_t* out = const_cast<std::uint8_t*>(end_);
    zs.next_out = out;
    zs.avail_out = static_cast<uInt>(start_ + bufSize_ - out);
    // With the block used up, inflate may still have output held back; it is not allowed
    // to read past the block (that would wait for, or eat, the next message).
    const std::uint8_t* in = underlying_->getptr();
    std::int64_t avail = 0;
    if (bytesIn_ > 0) {
        underlying_->ensure(1);
        in = underlying_->getptr();
        avail = std::min<std::int64_t>(underlying_->getend() - in, bytesIn_);
    }
    zs.next_in = const_cast<std::uint8_t*>(in);
    zs.avail_in = static_cast<uInt>(avail);
    // Any result other than Z_OK throws, including the case where inflate can make no progress.
    if (inflate(&zs, Z_SYNC_FLUSH) != Z_OK) throw Exception("ZlibInStream: inflate failed");
    // The underlying pointer advances by exactly what inflate consumed, and bytesIn_ shrinks by
    // the same amount.
    bytesIn_ -= zs.next_in - in;
    end_ = zs.next_out;
    underlying_->setptr(zs.next_in);
}

int ZlibInStream::overrun(int itemSize, int nItems) {
    if (itemSize > bufSize_) throw Exception("ZlibInStream overrun: max itemSize exceeded");
    if (!underlying_) throw Exception("ZlibInStream overrun: no underlying stream");
    if (ptr_ != start_) {
        const auto unread = end_ - ptr_;
        std::memmove(start_, ptr_, static_cast<std::size_t>(unread));
        offset_ += ptr_ - start_;
        end_ = start_ + unread;
        ptr_ = start_;
    }
    while (end_ - ptr_ < itemSize) decompress();
    const auto fit = (end_ - ptr_) / itemSize;
    return fit < nItems ? static_cast<int>(fit) : nItems;
}

void ZlibInStream::drain() {
    offset_ += ptr_ - start_;
    ptr_ = end_ = start_;
    if (!underlying_) return;
    while (bytesIn_ > 0) {
        decompress();
        // Discarded output still advances position().
        offset_ += end_ - start_;
        ptr_ = end_ = start_;
    }
    underlying_ = nullptr;
}

}  // namespace rdr
