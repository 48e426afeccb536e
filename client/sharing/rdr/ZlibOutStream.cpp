#include "client/sharing/rdr/ZlibOutStream.h"

#include <zlib.h>

#include <cstdio>

namespace rdr {

struct ZlibOutStream::State {
    z_stream zs{};
};

ZlibOutStream::ZlibOutStream(OutStream* underlying, int bufSize, int level, int strategy)
    : underlying_(underlying), bufSize_(bufSize > 0 ? bufSize : 16384), zs_(new State) {
    if (deflateInit2(&zs_->zs, level, Z_DEFLATED, 15, 8, strategy) != Z_OK)
        throw Exception("ZlibOutStream: deflateInit failed");
    buffer_.reset(new std::uint8_t[static_cast<std::size_t>(bufSize_)]);
    start_ = ptr_ = buffer_.get();
    end_ = start_ + bufSize_;
}

ZlibOutStream::~ZlibOutStream() {
    try {
        flush();
    } catch (const Exception&) {
    }
    deflateEnd(&zs_->zs);
}

void ZlibOutStream::deflateInto(int flushMode) {
    if (!underlying_) throw Exception("ZlibOutStream: no underlying stream");
    z_stream& zs = zs_->zs;
    do {
        underlying_->ensure(1);
        std::uint8_t* out = underlying_->getptr();
        zs.next_out = out;
        zs.avail_out = static_cast<uInt>(underlying_->getend() - out);
        if (deflate(&zs, flushMode) != Z_OK) throw Exception("ZlibOutStream: deflate failed");
        underlying_->setptr(zs.next_out);
    } while (zs.avail_out == 0);
}

int ZlibOutStream::overrun(int itemSize, int nItems) {
    if (itemSize > bufSize_) throw Exception("ZlibOutStream overrun: max itemSize exceeded");
    z_stream& zs = zs_->zs;
    while (end_ - ptr_ < itemSize) {
        zs.next_in = start_;
        zs.avail_in = static_cast<uInt>(ptr_ - start_);
        deflateInto(Z_NO_FLUSH);
        unflushed_ = true;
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
    const auto fit = (end_ - ptr_) / itemSize;
    return fit < nItems ? static_cast<int>(fit) : nItems;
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
