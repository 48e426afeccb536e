// Speed of the way out: frames appended to the outgoing queue, taken by the uplink thread,
// written as frames on a loopback TCP link and read whole by a draining far end. Each frame
// carries its append time, so the far end measures the latency of queue + writer + socket.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "client/session/ServerConnection.h"
#include "client/session/tests/ScriptedPeer.h"
#include "wire/RequestHead.h"
#include "wire/TunnelFrame.h"
#include "wire/Utf.h"

using namespace session;
using Clock = std::chrono::steady_clock;

namespace {

int64_t nowNs() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }

// A connected ServerConnection and a far end that drains its uplink.
class Rig {
public:
    Rig() {
        conn_.setIdentity({wire::widen("127.0.0.1:" + std::to_string(relay_.port())), u"bench", u"", u"b", u"direct"});
        conn_.setProxy(u"", 0);
        conn_.start();
        down_.emplace(std::move(*relay_.accept()));
        down_->readHead();
        down_->send(wire::kLinkReply);
        up_.emplace(std::move(*relay_.accept()));
        up_->readHead();
        up_->send(wire::kLinkReply);
        drain_ = std::thread([this] { drain(); });
    }
    ~Rig() {
        conn_.stop();
        conn_.join();
        drain_.join();
    }
    OutgoingQueue& queue() { return conn_.queue(); }
    uint64_t received() const { return received_.load(std::memory_order_acquire); }
    void waitFor(uint64_t n) const {
        while (received() < n) std::this_thread::yield();
    }
    // Latencies of the frames received so far, in microseconds, sorted.
    std::vector<double> latencies() {
        std::lock_guard lock(mutex_);
        std::vector<double> out = latencies_;
        std::sort(out.begin(), out.end());
        return out;
    }
    void clearLatencies() {
        std::lock_guard lock(mutex_);
        latencies_.clear();
    }

private:
    void drain() {
        std::vector<uint8_t> buffer;
        for (;;) {
            std::string chunk = up_->readExactly(1, std::chrono::seconds(30));
            if (chunk.empty()) return;
            buffer.insert(buffer.end(), chunk.begin(), chunk.end());
            std::string more = up_->readExactly(65536, std::chrono::milliseconds(0));
            buffer.insert(buffer.end(), more.begin(), more.end());
            std::size_t offset = 0;
            for (;;) {
                const auto r = wire::decodeFrame(std::span(buffer).subspan(offset), 1u << 24);
                if (r.status != wire::DecodeStatus::Complete) break;
                if (r.frame.type != 0 && r.frame.payload.size() >= 10) {
                    int64_t stamp;
                    std::memcpy(&stamp, r.frame.payload.data() + 2, sizeof stamp);
                    std::lock_guard lock(mutex_);
                    latencies_.push_back((nowNs() - stamp) / 1000.0);
                }
                if (r.frame.type != 0) received_.fetch_add(1, std::memory_order_release);
                offset += r.consumed;
            }
            buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(offset));
        }
    }

    sessiontest::ScriptedPeer relay_;
    ServerConnection conn_;
    std::optional<sessiontest::PeerConnection> down_, up_;
    std::thread drain_;
    std::atomic<uint64_t> received_{0};
    std::mutex mutex_;
    std::vector<double> latencies_;
};

void appendStamped(OutgoingQueue& q, uint8_t type, std::vector<uint8_t>& data) {
    const int64_t stamp = nowNs();
    std::memcpy(data.data(), &stamp, sizeof stamp);
    q.appendData(type, 0, data);
}

void report(benchmark::State& state, Rig& rig) {
    const auto l = rig.latencies();
    if (l.empty()) return;
    double sum = 0;
    for (double v : l) sum += v;
    state.counters["lat_mean_us"] = sum / static_cast<double>(l.size());
    state.counters["lat_p50_us"] = l[l.size() / 2];
    state.counters["lat_p99_us"] = l[std::min(l.size() - 1, l.size() * 99 / 100)];
}

// Frames as fast as producers can append them. Frame type 204 (a sharing chunk) so the
// queue never drops; a full queue makes the producer wait, which is the back-pressure.
void BM_QueueAndUplinkThroughput(benchmark::State& state) {
    Rig rig;
    const std::size_t payload = static_cast<std::size_t>(state.range(0));
    std::vector<uint8_t> data(payload - 2, 0x5A);
    uint64_t sent = 0;
    for (auto _ : state) {
        appendStamped(rig.queue(), 204, data);
        ++sent;
    }
    rig.waitFor(sent);  // the time counts until the last frame has arrived
    state.SetItemsProcessed(static_cast<int64_t>(sent));
    state.SetBytesProcessed(static_cast<int64_t>(sent * (payload + wire::kFrameHeaderSize)));
    report(state, rig);
}

// One frame at a time: append, then wait until the far end has read it whole.
void BM_QueueAndUplinkLatency(benchmark::State& state) {
    Rig rig;
    const std::size_t payload = static_cast<std::size_t>(state.range(0));
    std::vector<uint8_t> data(payload - 2, 0x5A);
    uint64_t sent = 0;
    for (auto _ : state) {
        appendStamped(rig.queue(), 206, data);
        rig.waitFor(++sent);
    }
    state.SetItemsProcessed(static_cast<int64_t>(sent));
    report(state, rig);
}

}  // namespace

BENCHMARK(BM_QueueAndUplinkThroughput)->Arg(136)->Arg(8192)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_QueueAndUplinkLatency)->Arg(136)->Arg(8192)->UseRealTime()->MinTime(2.0);
