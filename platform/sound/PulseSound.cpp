/*
 * Implements the sound system on PulseAudio through a threaded mainloop. Core owns the connection,
 * one playback stream that mixes every registered PulsePlayback ring, and one record stream that
 * feeds the hooked PulseCapture. Devices and buffers share Core through shared_ptr, so Core
 * outlives them. Playback is pulled: server write requests, the stream turning ready and a 50 ms
 * timer all call fill(). fill() mixes the rings, clamps the mix to 16 bits and writes it, then
 * turns the stream latency into queuedBytes, which holds each ring's play cursor back. Setup calls
 * block in waitUntil for up to five seconds, woken by the state callbacks.
 */
#include "platform/sound/PulseSound.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/sound/CaptureRing.h"
#include "platform/sound/RingStorage.h"

namespace sound {

namespace {

// No ring may exceed 1 MiB (1 << 20 bytes).
constexpr uint32_t kMaxBufferBytes = 1u << 20;
// These sizes are milliseconds of audio at kBytesPerSecond: a 40 ms playback target, 10 ms minimum
// requests, a 160 ms cap on latency counted as queued, and 20 ms capture fragments.
constexpr uint32_t kPlaybackTargetBytes = kBytesPerSecond * 40 / 1000;
constexpr uint32_t kPlaybackRequestBytes = kBytesPerSecond * 10 / 1000;
constexpr uint32_t kMaxQueuedBytes = kBytesPerSecond * 160 / 1000;
constexpr uint32_t kCaptureFragmentBytes = kBytesPerSecond * 20 / 1000;
constexpr auto kConnectTimeout = std::chrono::seconds(5);

// One channel of signed 16-bit little-endian samples; every ring's byte layout follows this.
const pa_sample_spec kSpec{PA_SAMPLE_S16LE, kSampleRate, 1};

class PulsePlayback;
class PulseCapture;

}  // namespace

// connectTried makes connect() one-shot. The loop, context, streams and timer are touched under
// the mainloop lock.
struct PulseSoundSystem::Core {
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    pa_stream* output = nullptr;
    pa_stream* input = nullptr;
    pa_time_event* kick = nullptr;
    bool connectTried = false;
    bool connected = false;

    // Guards the rings, the capture ring and the figures below; taken inside the mainloop lock.
    std::mutex mutex;
    // Each PulsePlayback adds itself in its constructor and removes itself in its destructor under
    // mutex, so fill() never mixes a destroyed ring.
    std::vector<PulsePlayback*> buffers;
    PulseCapture* capture = nullptr;
    uint32_t queuedBytes = 0;  // written to the server and not yet heard

    // Stream and context states seen by the mainloop thread, for waits with a time-out.
    std::mutex stateMutex;
    // Carries no predicate of its own; waitUntil rechecks the real state under the mainloop lock
    // after each wake-up.
    std::condition_variable stateChanged;

    ~Core();
    bool waitUntil(const std::function<bool()>& done);
    SoundResult connect();
    SoundResult openOutput();
    SoundResult openInput();
    void fill(std::size_t bytes);
    void drain();
};

namespace {

void notifyState(PulseSoundSystem::Core* core) {
    std::lock_guard lock(core->stateMutex);
    core->stateChanged.notify_all();
}

class PulsePlayback : public PlaybackBuffer {
public:
    // Registers at once, so a new ring is mixed from the next fill(), though silently until
    // play().
    PulsePlayback(std::shared_ptr<PulseSoundSystem::Core> core, uint32_t bytes) : core_(std::move(core)), ring_(bytes) {
        std::lock_guard lock(core_->mutex);
        core_->buffers.push_back(this);
    }
    ~PulsePlayback() override {
        std::lock_guard lock(core_->mutex);
        std::erase(core_->buffers, this);
    }
    uint32_t size() const override { return ring_.size(); }
    SoundResult currentPosition(uint32_t& play, uint32_t& write) override {
        std::lock_guard lock(core_->mutex);
        // Data the mixer took but the server has not played yet lie behind the write cursor.
        const uint64_t behind = std::min<uint64_t>(core_->queuedBytes, mixed_);
        write = taken_;
        // Clearing bit 0 keeps the cursor on a sample boundary.
        play = static_cast<uint32_t>((taken_ + ring_.size() - behind % ring_.size()) % ring_.size()) & ~1u;
        return SoundResult::Ok;
    }
    // The ring stays locked against the device's thread from lock to unlock (same thread).
    SoundResult lock(uint32_t offset, uint32_t bytes, SoundRegions& regions) override {
        std::unique_lock lock(core_->mutex);
        const auto r = ring_.lock(offset, bytes, regions);
        if (r == SoundResult::Ok) held_ = std::move(lock);
        return r;
    }
    SoundResult unlock(const SoundRegions& regions) override {
        if (!held_.owns_lock()) return SoundResult::InvalidParam;
        const bool ok = ring_.owns(regions);
        held_.unlock();
        return ok ? SoundResult::Ok : SoundResult::InvalidParam;
    }
    // The server keeps no memory of ours: a ring is never lost.
    SoundResult status(bool& lost) override {
        lost = false;
        return SoundResult::Ok;
    }
    SoundResult restore() override { return SoundResult::Ok; }
    SoundResult setCurrentPosition(uint32_t play) override {
        std::lock_guard lock(core_->mutex);
        if (play >= ring_.size()) return SoundResult::InvalidParam;
        taken_ = play & ~1u;
        // Resetting mixed_ stops queued latency from being subtracted from the new position.
        mixed_ = 0;
        return SoundResult::Ok;
    }
    SoundResult play() override {
        std::lock_guard lock(core_->mutex);
        // mixed_ restarts only when the ring goes from stopped to playing; repeated play() calls
        // keep the count.
        if (!playing_) mixed_ = 0;
        playing_ = true;
        return SoundResult::Ok;
    }
    SoundResult stop() override {
        std::lock_guard lock(core_->mutex);
        playing_ = false;
        return SoundResult::Ok;
    }

    // Mainloop thread, under the core's mutex.
    void mixInto(std::span<int32_t> mix) {
        if (!playing_) return;
        const uint8_t* d = ring_.data();
        for (auto& m : mix) {
            // Samples are read low byte first and summed into 32-bit values so that several rings
            // can add up before fill() clamps them.
            m += static_cast<int16_t>(d[taken_] | d[(taken_ + 1) % ring_.size()] << 8);
            taken_ = (taken_ + 2) % ring_.size();
        }
        mixed_ += mix.size() * 2;
    }

private:
    std::shared_ptr<PulseSoundSystem::Core> core_;
    RingStorage ring_;
    std::unique_lock<std::mutex> held_;
    uint32_t taken_ = 0;   // the mixer's read offset: the write cursor
    uint64_t mixed_ = 0;   // bytes mixed since play started
    bool playing_ = false;
};

class PulseCapture : public CaptureRing {
public:
    PulseCapture(std::shared_ptr<PulseSoundSystem::Core> core, uint32_t bytes)
        : CaptureRing(std::shared_ptr<std::mutex>(core, &core->mutex), bytes), core_(std::move(core)) {}
    ~PulseCapture() override {
        // Stops recording and corks the stream before unhooking, under the same mutex drain()
        // takes.
        stop();
        std::lock_guard lock(core_->mutex);
        // Unhooks only if this ring is still the hooked one.
        if (core_->capture == this) core_->capture = nullptr;
    }
    SoundResult start() override { return cork(false); }
    SoundResult stop() override { return cork(true); }

    // Mainloop thread, under the core's mutex.
    void record(const uint8_t* data, std::size_t bytes) { recordBytes(data, bytes); }

private:
    SoundResult cork(bool corked) {
        // The running flag changes even when the stream is missing or not ready; the result then
        // reports Failed.
        setRunning(!corked);
        if (!core_->input) return SoundResult::Failed;
        pa_threaded_mainloop_lock(core_->loop);
        // Corking is asked only of a ready stream. The stream opens corked, so start() must
        // succeed here before data flows.
        pa_operation* op = pa_stream_get_state(core_->input) == PA_STREAM_READY
                               ? pa_stream_cork(core_->input, corked ? 1 : 0, nullptr, nullptr)
                               : nullptr;
        // The operation's reference is dropped at once; its completion is not awaited.
        if (op) pa_operation_unref(op);
        pa_threaded_mainloop_unlock(core_->loop);
        return op ? SoundResult::Ok : SoundResult::Failed;
    }

    std::shared_ptr<PulseSoundSystem::Core> core_;
};

class PulsePrimary : public PrimaryBuffer {
public:
    explicit PulsePrimary(std::shared_ptr<PulseSoundSystem::Core> core) : core_(std::move(core)) {}
    SoundResult setFormat() override { return SoundResult::Ok; }  // the stream is opened at 8000 Hz mono s16
    SoundResult play() override {
        pa_threaded_mainloop_lock(core_->loop);
        // Reports only whether the output stream is ready; mixing already runs from fill().
        const bool ready = core_->output && pa_stream_get_state(core_->output) == PA_STREAM_READY;
        pa_threaded_mainloop_unlock(core_->loop);
        return ready ? SoundResult::Ok : SoundResult::Failed;
    }

private:
    std::shared_ptr<PulseSoundSystem::Core> core_;
};

class PulseDevice : public PlaybackDevice {
public:
    explicit PulseDevice(std::shared_ptr<PulseSoundSystem::Core> core) : core_(std::move(core)) {}
    SoundResult setCooperativeLevel() override { return SoundResult::Ok; }
    SoundResult createPrimaryBuffer(std::unique_ptr<PrimaryBuffer>& out) override {
        out = std::make_unique<PulsePrimary>(core_);
        return SoundResult::Ok;
    }
    SoundResult createBuffer(uint32_t bytes, std::unique_ptr<PlaybackBuffer>& out) override {
        // Even sizes keep whole 16-bit samples in every ring.
        if (bytes < 4 || bytes > kMaxBufferBytes || bytes % 2) return SoundResult::InvalidParam;
        out = std::make_unique<PulsePlayback>(core_, bytes);
        return SoundResult::Ok;
    }

private:
    std::shared_ptr<PulseSoundSystem::Core> core_;
};

}  // namespace

PulseSoundSystem::Core::~Core() {
    if (!loop) return;
    pa_threaded_mainloop_lock(loop);
    // Callbacks are cleared before each stream disconnects, so no callback reaches a Core being
    // destroyed.
    for (pa_stream** s : {&output, &input})
        if (*s) {
            pa_stream_set_write_callback(*s, nullptr, nullptr);
            pa_stream_set_read_callback(*s, nullptr, nullptr);
            pa_stream_set_state_callback(*s, nullptr, nullptr);
            pa_stream_disconnect(*s);
            pa_stream_unref(*s);
            *s = nullptr;
        }
    // The timer is freed before the context it was created on.
    if (kick) pa_threaded_mainloop_get_api(loop)->time_free(kick);
    if (context) {
        pa_context_set_state_callback(context, nullptr, nullptr);
        pa_context_disconnect(context);
        pa_context_unref(context);
    }
    pa_threaded_mainloop_unlock(loop);
    // The mainloop lock is released before the loop is stopped and freed, so its thread can
    // finish.
    pa_threaded_mainloop_stop(loop);
    pa_threaded_mainloop_free(loop);
}

// Called with the mainloop unlocked; `done` is evaluated under the mainloop lock.
bool PulseSoundSystem::Core::waitUntil(const std::function<bool()>& done) {
    // Each wait is bounded by the five-second connect time-out.
    const auto deadline = std::chrono::steady_clock::now() + kConnectTimeout;
    for (;;) {
        pa_threaded_mainloop_lock(loop);
        const bool ok = done();
        pa_threaded_mainloop_unlock(loop);
        if (ok) return true;
        std::unique_lock lock(stateMutex);
        // Each round sleeps at most 20 ms, because a notification sent between releasing the
        // mainloop lock and taking stateMutex would otherwise be missed. It returns false only
        // when a time-out lands at or past the deadline.
        if (stateChanged.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(20))) ==
                std::cv_status::timeout &&
            std::chrono::steady_clock::now() >= deadline)
            return false;
    }
}

SoundResult PulseSoundSystem::Core::connect() {
    // Later calls repeat the first outcome without reconnecting.
    if (connectTried) return connected ? SoundResult::Ok : SoundResult::NoDriver;
    connectTried = true;
    loop = pa_threaded_mainloop_new();
    if (!loop || pa_threaded_mainloop_start(loop) < 0) return SoundResult::NoDriver;
    pa_threaded_mainloop_lock(loop);
    context = pa_context_new(pa_threaded_mainloop_get_api(loop), "Marivolte");
    if (context) {
        pa_context_set_state_callback(context, [](pa_context*, void* c) { notifyState(static_cast<Core*>(c)); }, this);
        // With PA_CONTEXT_NOAUTOSPAWN no server is started; a missing server gives NoDriver.
        if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            pa_context_unref(context);
            context = nullptr;
        }
    }
    pa_threaded_mainloop_unlock(loop);
    if (!context) return SoundResult::NoDriver;
    bool ready = false;
    waitUntil([&] {
        const auto s = pa_context_get_state(context);
        ready = s == PA_CONTEXT_READY;
        // Stops waiting when the context is ready or has reached a failed or terminated state.
        return ready || !PA_CONTEXT_IS_GOOD(s);
    });
    connected = ready;
    return ready ? SoundResult::Ok : SoundResult::NoDriver;
}

void PulseSoundSystem::Core::fill(std::size_t bytes) {
    while (bytes >= 2) {
        void* data = nullptr;
        std::size_t n = bytes;
        // The server may offer fewer bytes than asked; n is the writable size, and an error ends
        // this round.
        if (pa_stream_begin_write(output, &data, &n) < 0 || !data || n < 2) return;
        // Rounds down to whole samples.
        n &= ~std::size_t{1};
        // Sums start at zero, so silence is written when no ring plays.
        std::vector<int32_t> mix(n / 2, 0);
        {
            std::lock_guard lock(mutex);
            for (auto* b : buffers) b->mixInto(mix);
            auto* out = static_cast<uint8_t*>(data);
            for (std::size_t i = 0; i < mix.size(); ++i) {
                // For example, two rings at 20000 each sum to 40000, which is clamped to 32767.
                const auto s = static_cast<uint16_t>(std::clamp(mix[i], -32768, 32767));
                out[2 * i] = static_cast<uint8_t>(s);
                out[2 * i + 1] = static_cast<uint8_t>(s >> 8);
            }
        }
        // PA_SEEK_RELATIVE appends right after the previous write.
        if (pa_stream_write(output, data, n, nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
        bytes = bytes > n ? bytes - n : 0;
        if (bytes < 2) {
            // Requests may have grown while we mixed; an unanswered one would stall the stream.
            const std::size_t more = pa_stream_writable_size(output);
            if (more != static_cast<std::size_t>(-1)) bytes = more;
        }
    }
    pa_usec_t usec = 0;
    int negative = 0;
    if (pa_stream_get_latency(output, &usec, &negative) == 0) {
        std::lock_guard lock(mutex);
        // Just after start-up and after an underrun the reported latency can be far beyond what
        // this stream ever queues; a play cursor held back by it would stall every ring.
        queuedBytes = negative ? 0 : static_cast<uint32_t>(std::min<pa_usec_t>(usec * kBytesPerSecond / 1000000, kMaxQueuedBytes));
    }
}

void PulseSoundSystem::Core::drain() {
    const void* data = nullptr;
    std::size_t n = 0;
    // n == 0 means nothing is left. Data may be null with n > 0 for a hole, which records silence.
    while (pa_stream_readable_size(input) > 0 && pa_stream_peek(input, &data, &n) == 0) {
        if (n == 0) break;
        {
            std::lock_guard lock(mutex);
            if (capture) capture->record(static_cast<const uint8_t*>(data), n);  // data null: a hole, silence
        }
        // The fragment is dropped even when no capture ring is hooked, so the stream keeps moving.
        pa_stream_drop(input);
    }
}

SoundResult PulseSoundSystem::Core::openOutput() {
    // One output stream serves every device; later calls reuse it.
    if (output) return SoundResult::Ok;
    pa_threaded_mainloop_lock(loop);
    output = pa_stream_new(context, "Marivolte speech", &kSpec, nullptr);
    if (output) {
        // A request that came before the stream was ready went unanswered, and the server
        // asks again only as it plays: answer whatever is writable once it is ready.
        pa_stream_set_state_callback(
            output,
            [](pa_stream* s, void* c) {
                auto* core = static_cast<Core*>(c);
                if (pa_stream_get_state(s) == PA_STREAM_READY)
                    if (const std::size_t n = pa_stream_writable_size(s); n != static_cast<std::size_t>(-1) && n > 0)
                        core->fill(n);
                notifyState(core);
            },
            this);
        pa_stream_set_write_callback(output, [](pa_stream*, std::size_t n, void* c) { static_cast<Core*>(c)->fill(n); }, this);
        pa_buffer_attr attr{};
        // −1 leaves that attribute to the server.
        attr.maxlength = static_cast<uint32_t>(-1);
        attr.tlength = kPlaybackTargetBytes;
        // No pre-buffering: the mixer always writes (silence when nobody speaks), and a
        // stream that underran under load must not wait to be refilled before it plays again.
        attr.prebuf = 0;
        attr.minreq = kPlaybackRequestBytes;
        attr.fragsize = static_cast<uint32_t>(-1);
        // PA_STREAM_ADJUST_LATENCY makes tlength the latency target. The timing flags keep latency
        // figures updated and interpolated for fill().
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE |
                                                          PA_STREAM_INTERPOLATE_TIMING);
        if (pa_stream_connect_playback(output, nullptr, &attr, flags, nullptr, nullptr) < 0) {
            pa_stream_unref(output);
            output = nullptr;
        }
    }
    // Every 50 ms, answer whatever the stream can take: a request missed while the machine
    // was busy must not leave the stream waiting (the server would not ask again).
    if (output)
        kick = pa_context_rttime_new(
            context, pa_rtclock_now() + 50000,
            [](pa_mainloop_api* api, pa_time_event* e, const struct timeval*, void* c) {
                auto* core = static_cast<Core*>(c);
                if (core->output && pa_stream_get_state(core->output) == PA_STREAM_READY)
                    if (const std::size_t n = pa_stream_writable_size(core->output); n != static_cast<std::size_t>(-1) && n >= 2)
                        core->fill(n);
                // Re-arms 50000 µs from now, so the timer keeps firing every 50 ms.
                pa_context_rttime_restart(core->context, e, pa_rtclock_now() + 50000);
                (void)api;
            },
            this);
    pa_threaded_mainloop_unlock(loop);
    if (!output) return SoundResult::Failed;
    bool ready = false;
    waitUntil([&] {
        const auto s = pa_stream_get_state(output);
        ready = s == PA_STREAM_READY;
        return ready || !PA_STREAM_IS_GOOD(s);
    });
    return ready ? SoundResult::Ok : SoundResult::Failed;
}

SoundResult PulseSoundSystem::Core::openInput() {
    // Returns Failed while an input stream already exists.
    if (input) return SoundResult::Failed;  // one capture ring at a time
    pa_threaded_mainloop_lock(loop);
    input = pa_stream_new(context, "Marivolte microphone", &kSpec, nullptr);
    if (input) {
        pa_stream_set_state_callback(input, [](pa_stream*, void* c) { notifyState(static_cast<Core*>(c)); }, this);
        pa_stream_set_read_callback(input, [](pa_stream*, std::size_t, void* c) { static_cast<Core*>(c)->drain(); }, this);
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<uint32_t>(-1);
        // Asks the server to deliver recorded data in 20 ms fragments.
        attr.fragsize = kCaptureFragmentBytes;
        attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
        // PA_STREAM_START_CORKED keeps data from flowing until PulseCapture::start uncorks the
        // stream.
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED);
        if (pa_stream_connect_record(input, nullptr, &attr, flags) < 0) {
            pa_stream_unref(input);
            input = nullptr;
        }
    }
    pa_threaded_mainloop_unlock(loop);
    if (!input) return SoundResult::Failed;
    bool ready = false;
    waitUntil([&] {
        const auto s = pa_stream_get_state(input);
        ready = s == PA_STREAM_READY;
        return ready || !PA_STREAM_IS_GOOD(s);
    });
    return ready ? SoundResult::Ok : SoundResult::Failed;
}

// Core is shared so that devices and buffers keep it alive after the system object is gone.
PulseSoundSystem::PulseSoundSystem() : core_(std::make_shared<Core>()) {}
PulseSoundSystem::~PulseSoundSystem() = default;

SoundResult PulseSoundSystem::createDevice(std::unique_ptr<PlaybackDevice>& out) {
    if (auto r = core_->connect(); r != SoundResult::Ok) return r;
    if (auto r = core_->openOutput(); r != SoundResult::Ok) return r;
    out = std::make_unique<PulseDevice>(core_);
    return SoundResult::Ok;
}

SoundResult PulseSoundSystem::createFullDuplex(uint32_t captureBytes, uint32_t renderBytes,
                                               std::unique_ptr<CaptureBuffer>& out) {
    // The capture size must be even and between 4 bytes and 1 MiB; the render size is checked only
    // against the upper bound.
    if (captureBytes < 4 || captureBytes > kMaxBufferBytes || captureBytes % 2 || renderBytes > kMaxBufferBytes)
        return SoundResult::InvalidParam;
    if (auto r = core_->connect(); r != SoundResult::Ok) return r;
    auto capture = std::make_unique<PulseCapture>(core_, captureBytes);
    {
        std::lock_guard lock(core_->mutex);
        // The ring is hooked before the input stream opens, so drain() has a destination once data
        // flows.
        core_->capture = capture.get();
    }
    if (auto r = core_->openInput(); r != SoundResult::Ok) return r;  // the capture's destructor unhooks it
    out = std::move(capture);
    return SoundResult::Ok;
}

}  // namespace sound
