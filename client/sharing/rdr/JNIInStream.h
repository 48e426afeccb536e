// rdr::JNIInStream: the viewer's input, fed chunk by chunk by the thread that receives relay
// frames (put) and read by the viewer thread; close and reopen may come from any thread.
// The pending chunks are guarded by one lock shared by all instances; the read buffer
// belongs to the reading thread alone.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "client/sharing/rdr/InStream.h"

namespace rdr {

class JNIInStream : public InStream {
public:
    explicit JNIInStream(int bufSize = 0);

    // Producer thread: appends a chunk; dropped while the stream is closed.
    void put(std::span<const std::uint8_t> data);
    // Any thread: closing empties the stream and wakes a waiting reader, which throws
    // "Stream Closed"; reopen lets data in again.
    void close();
    void reopen();
    bool isClosed() const { return closed_.load(std::memory_order_acquire); }

    // Reader thread only.
    std::int64_t position() const override { return offset_ + (ptr_ - start_); }

    std::size_t pendingBytes() const;

protected:
    int overrun(int itemSize, int nItems) override;

private:
    void fill();
    // Reader side: drops the read buffer when a close happened since the reader last looked,
    // so that no byte of the old stream is read after the new one started.
    void checkGeneration();

    static std::mutex lock_;

    std::atomic<bool> closed_{false};
    int bufSize_;
    std::int64_t offset_ = 0;
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::uint8_t* start_;

    // Guarded by lock_.
    std::vector<std::uint8_t> pending_;
    std::size_t pendingHead_ = 0;
    std::uint64_t generation_ = 0;
    std::condition_variable changed_;

    // Reader only.
    std::uint64_t seenGeneration_ = 0;
};

}  // namespace rdr
