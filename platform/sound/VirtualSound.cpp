/*
 * Runs the virtual device. Core holds one mutex, the live playback rings, at most one capture
 * ring, the looping capture samples and the playback writer. A clock thread started by open calls
 * tick every 10 ms under that mutex: each tick feeds 80 input samples to the capture ring, sums
 * every playing ring's next 80 samples into a 32-bit mix, clamps the mix to 16 bits and appends it
 * to the file. Buffers register with Core when built and unregister when destroyed, and they hold
 * a shared pointer to Core, so the mutex they lock lives as long as they do.
 */
#include "platform/sound/VirtualSound.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/sound/CaptureRing.h"
#include "platform/sound/RingStorage.h"
#include "platform/sound/WavFile.h"

namespace sound {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kTick = std::chrono::milliseconds(10);
// 8000 / 100 = 80 samples per 10 ms tick, so 160 bytes at 2 bytes each.
constexpr uint32_t kTickSamples = kSampleRate / 100;
constexpr uint32_t kTickBytes = kTickSamples * 2;
// 1 MiB cap on ring sizes, about 65 s of speech at 16000 bytes per second.
constexpr uint32_t kMaxBufferBytes = 1u << 20;

class VirtualPlayback;
class VirtualCapture;

}  // namespace

struct VirtualSoundSystem::Core {
    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    // The instant at which both file timelines begin.
    Clock::time_point start;
    // Scheduled time of the last tick run; playback cursors estimate their progress from it.
    Clock::time_point lastTick;
    uint64_t ticks = 0;
    // Raw pointers, added and removed by each VirtualPlayback under the mutex, so tick only walks
    // rings that still exist.
    std::vector<VirtualPlayback*> buffers;
    VirtualCapture* capture = nullptr;
    // While true, restore keeps answering BufferLost.
    bool deviceAway = false;
    std::vector<int16_t> source;
    // Grows without wrapping; taken modulo the source length per sample so the capture file loops.
    uint64_t sourceIndex = 0;
    WavWriter playback;
    std::thread clock;

    void run();
    void tick();
};

namespace {

class VirtualPlayback : public PlaybackBuffer {
public:
    VirtualPlayback(std::shared_ptr<VirtualSoundSystem::Core> core, uint32_t bytes) : core_(std::move(core)), ring_(bytes) {
        std::lock_guard lock(core_->mutex);
        core_->buffers.push_back(this);
    }
    ~VirtualPlayback() override {
        std::lock_guard lock(core_->mutex);
        std::erase(core_->buffers, this);
    }
    uint32_t size() const override { return ring_.size(); }
    // play_ moves only in whole ticks, so between ticks the heard position is estimated from the
    // time since the later of the last tick and the play call.
    SoundResult currentPosition(uint32_t& play, uint32_t& write) override {
        std::lock_guard lock(core_->mutex);
        uint32_t ahead = 0;
        if (playing_) {
            const auto since = std::max(core_->lastTick, startedAt_);
            const auto us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - since).count();
            // Example: 3 ms after a tick, 3000 * 16000 / 1000000 = 48 bytes ahead. The clamp to
            // 158 keeps the estimate inside the 160 bytes the next tick consumes, and & ~1 keeps
            // it on a sample boundary.
            ahead = static_cast<uint32_t>(std::clamp<int64_t>(us * kBytesPerSecond / 1000000, 0, kTickBytes - 2)) & ~1u;
        }
        play = (play_ + ahead) % ring_.size();
        // Write sits one tick past play_: the next tick mixes exactly the 160 bytes before it, so
        // data written from here is not consumed by that tick.
        write = (play_ + kTickBytes) % ring_.size();
        return SoundResult::Ok;
    }
    // The ring stays locked against the clock from lock to unlock (same thread).
    SoundResult lock(uint32_t offset, uint32_t bytes, SoundRegions& regions) override {
        std::unique_lock lock(core_->mutex);
        if (lost_) return SoundResult::BufferLost;
        const auto r = ring_.lock(offset, bytes, regions);
        // On success the lock moves into held_, keeping the core mutex held until unlock so the
        // clock thread cannot mix the ring mid-write; on failure it is released on return.
        if (r == SoundResult::Ok) held_ = std::move(lock);
        return r;
    }
    SoundResult unlock(const SoundRegions& regions) override {
        // An unlock without a held lock is refused; otherwise the lock is released even when the
        // regions belong to another ring.
        if (!held_.owns_lock()) return SoundResult::InvalidParam;
        const bool ok = ring_.owns(regions);
        held_.unlock();
        return ok ? SoundResult::Ok : SoundResult::InvalidParam;
    }
    SoundResult status(bool& lost) override {
        std::lock_guard lock(core_->mutex);
        lost = lost_;
        return SoundResult::Ok;
    }
    SoundResult restore() override {
        std::lock_guard lock(core_->mutex);
        // lost_ is cleared only once the device is back; the zeroed contents stay for the caller
        // to refill.
        if (core_->deviceAway) return SoundResult::BufferLost;
        lost_ = false;
        return SoundResult::Ok;
    }
    SoundResult setCurrentPosition(uint32_t play) override {
        std::lock_guard lock(core_->mutex);
        if (play >= ring_.size()) return SoundResult::InvalidParam;
        // Clearing the low bit keeps the cursor on a sample boundary.
        play_ = play & ~1u;
        return SoundResult::Ok;
    }
    SoundResult play() override {
        std::lock_guard lock(core_->mutex);
        if (lost_) return SoundResult::BufferLost;
        // startedAt_ is taken only on the transition to playing, so a repeated play does not reset
        // the between-tick estimate.
        if (!playing_) startedAt_ = Clock::now();
        playing_ = true;
        return SoundResult::Ok;
    }
    SoundResult stop() override {
        std::lock_guard lock(core_->mutex);
        playing_ = false;
        return SoundResult::Ok;
    }

    // Clock thread, under the core's mutex.
    void mixInto(std::span<int32_t> mix) {
        // A stopped or lost ring adds nothing and its cursor stays where it is.
        if (!playing_ || lost_) return;
        const uint8_t* d = ring_.data();
        for (std::size_t i = 0; i < mix.size(); ++i) {
            const uint32_t at = (play_ + 2 * static_cast<uint32_t>(i)) % ring_.size();
            // Little-endian s16; even ring sizes and even cursors keep a sample from straddling
            // the end of the ring.
            mix[i] += static_cast<int16_t>(d[at] | d[(at + 1) % ring_.size()] << 8);
        }
        // Advances 160 bytes per tick, e.g. from 240 in a 320-byte ring to (240 + 160) % 320 = 80.
        play_ = (play_ + 2 * static_cast<uint32_t>(mix.size())) % ring_.size();
    }
    void lose() {
        lost_ = true;
        // Zeroing means stale audio is not heard after restore and play.
        ring_.clear();
    }

private:
    std::shared_ptr<VirtualSoundSystem::Core> core_;
    RingStorage ring_;
    std::unique_lock<std::mutex> held_;
    uint32_t play_ = 0;
    bool playing_ = false;
    bool lost_ = false;
    Clock::time_point startedAt_{};
};

class VirtualCapture : public CaptureRing {
public:
    VirtualCapture(std::shared_ptr<VirtualSoundSystem::Core> core, uint32_t bytes)
        : CaptureRing(std::shared_ptr<std::mutex>(core, &core->mutex), bytes), core_(std::move(core)) {}
    ~VirtualCapture() override {
        std::lock_guard lock(core_->mutex);
        // Unregisters only if still the registered capture, so a later createFullDuplex can
        // succeed.
        if (core_->capture == this) core_->capture = nullptr;
    }
    SoundResult start() override {
        setRunning(true);
        return SoundResult::Ok;
    }
    SoundResult stop() override {
        setRunning(false);
        return SoundResult::Ok;
    }

    // Clock thread, under the core's mutex.
    void record(std::span<const int16_t> samples) { recordSamples(samples); }

private:
    std::shared_ptr<VirtualSoundSystem::Core> core_;
};

class VirtualPrimary : public PrimaryBuffer {
public:
    // The primary buffer has no state: both calls succeed.
    SoundResult setFormat() override { return SoundResult::Ok; }
    SoundResult play() override { return SoundResult::Ok; }
};

class VirtualDevice : public PlaybackDevice {
public:
    explicit VirtualDevice(std::shared_ptr<VirtualSoundSystem::Core> core) : core_(std::move(core)) {}
    SoundResult setCooperativeLevel() override { return SoundResult::Ok; }
    SoundResult createPrimaryBuffer(std::unique_ptr<PrimaryBuffer>& out) override {
        out = std::make_unique<VirtualPrimary>();
        return SoundResult::Ok;
    }
    SoundResult createBuffer(uint32_t bytes, std::unique_ptr<PlaybackBuffer>& out) override {
        // Even sizes from 4 bytes to 1 MiB, so a ring holds whole samples.
        if (bytes < 4 || bytes > kMaxBufferBytes || bytes % 2) return SoundResult::InvalidParam;
        out = std::make_unique<VirtualPlayback>(core_, bytes);
        return SoundResult::Ok;
    }

private:
    std::shared_ptr<VirtualSoundSystem::Core> core_;
};

}  // namespace

void VirtualSoundSystem::Core::tick() {
    int16_t in[kTickSamples] = {};
    // Without a capture file the input stays zero; with one, 80 consecutive samples are taken,
    // wrapping to the file's start. sourceIndex advances every tick whether or not a capture ring
    // exists.
    if (!source.empty())
        for (auto& s : in) s = source[sourceIndex++ % source.size()];
    if (capture) capture->record(in);
    int32_t mix[kTickSamples] = {};
    for (auto* b : buffers) b->mixInto(mix);
    int16_t out[kTickSamples];
    // Example: two rings at 30000 sum to 60000 and are written as 32767.
    for (uint32_t i = 0; i < kTickSamples; ++i) out[i] = static_cast<int16_t>(std::clamp(mix[i], -32768, 32767));
    // Without a playback file the mix is dropped, but every playing ring's cursor has still moved.
    if (playback.isOpen()) playback.append(out);
    ++ticks;
}

void VirtualSoundSystem::Core::run() {
    std::unique_lock lock(mutex);
    auto next = start + kTick;
    while (!stopping) {
        const auto now = Clock::now();
        // Ticks missed while the machine was busy are made up at once, so both files keep
        // their sample-exact timelines.
        while (next <= now && !stopping) {
            tick();
            // The scheduled time, not the actual one, so cursor estimates follow the ideal
            // timeline even after a late catch-up.
            lastTick = next;
            next += kTick;
        }
        // Waits until the next tick is due with the mutex released; the predicate lets the
        // destructor's notify end the wait early.
        wake.wait_until(lock, next, [&] { return stopping; });
    }
}

std::unique_ptr<VirtualSoundSystem> VirtualSoundSystem::open(const VirtualSoundConfig& config, std::string& error) {
    auto core = std::make_shared<Core>();
    if (!config.capturePath.empty()) {
        auto samples = readSpeechWav(config.capturePath, error);
        if (!samples) return nullptr;
        core->source = std::move(*samples);
    }
    if (!config.playbackPath.empty() && !core->playback.open(config.playbackPath, error)) return nullptr;
    // Both timelines start here, before the clock thread exists.
    core->start = core->lastTick = Clock::now();
    std::unique_ptr<VirtualSoundSystem> system(new VirtualSoundSystem);
    system->core_ = core;
    // The thread gets a raw Core pointer; the destructor joins it before core_ can be released.
    core->clock = std::thread([c = core.get()] { c->run(); });
    return system;
}

VirtualSoundSystem::~VirtualSoundSystem() {
    {
        std::lock_guard lock(core_->mutex);
        // Set under the mutex so the thread cannot miss it between checking the predicate and
        // starting to wait.
        core_->stopping = true;
        core_->wake.notify_all();
    }
    core_->clock.join();
}

SoundResult VirtualSoundSystem::createDevice(std::unique_ptr<PlaybackDevice>& out) {
    out = std::make_unique<VirtualDevice>(core_);
    return SoundResult::Ok;
}

SoundResult VirtualSoundSystem::createFullDuplex(uint32_t captureBytes, uint32_t renderBytes,
                                                 std::unique_ptr<CaptureBuffer>& out) {
    // Capture sizes follow the playback rules; renderBytes is only bounded, since no render ring
    // is made.
    if (captureBytes < 4 || captureBytes > kMaxBufferBytes || captureBytes % 2 || renderBytes > kMaxBufferBytes)
        return SoundResult::InvalidParam;
    std::lock_guard lock(core_->mutex);
    // Only the registered pointer is checked, so a second ring is refused until the first is
    // destroyed.
    if (core_->capture) return SoundResult::Failed;  // one capture device per machine
    auto capture = std::make_unique<VirtualCapture>(core_, captureBytes);
    core_->capture = capture.get();
    out = std::move(capture);
    return SoundResult::Ok;
}

std::chrono::steady_clock::time_point VirtualSoundSystem::startTime() const { return core_->start; }

uint64_t VirtualSoundSystem::playedSamples() const {
    std::lock_guard lock(core_->mutex);
    return core_->playback.samples();
}

void VirtualSoundSystem::loseBuffers(bool deviceAway) {
    std::lock_guard lock(core_->mutex);
    core_->deviceAway = deviceAway;
    // Rings are marked lost only when deviceAway is true; passing false just lets restore succeed
    // again.
    if (deviceAway)
        for (auto* b : core_->buffers) static_cast<VirtualPlayback*>(b)->lose();
}

}  // namespace sound
