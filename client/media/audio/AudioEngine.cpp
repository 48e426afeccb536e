/*
 * Turns a sound system into one playback stream per speaking member, plus capture. start builds
 * the device and primary buffer and opens capture. receive creates a participant's stream on their
 * first packet. A monitor thread sweeps every 20 ms and removes streams that stopped running. stop
 * tears all of this down. lock_ guards the streams, the device and the counters. speakingChanged
 * notices go out after lock_ is released: true when a stream is created, false when it ends.
 */
#include "client/media/audio/AudioEngine.h"

#include <string>
#include <vector>

#include "client/session/Trace.h"

namespace audio {

namespace {
constexpr auto kMonitorPeriod = std::chrono::milliseconds(20);
}

AudioEngine::AudioEngine(std::shared_ptr<sound::SoundSystem> system, CallBackAudio& sink, AudioNotices* notices)
    : system_(std::move(system)), notices_(notices), capture_(sink, notices) {}

AudioEngine::~AudioEngine() {
    stop();
    capture_.close();
}

void AudioEngine::start() {
    // With no system, `device_` stays null, so receive drops every packet and the monitor never
    // starts.
    if (!system_) {
        session::trace("AudioEngine::start no sound system: audio stays idle");
        return;
    }
    // 1, 2. The playback device; without it the engine stays idle, with no message.
    if (auto r = system_->createDevice(device_); r != sound::SoundResult::Ok || !device_) {
        session::trace("AudioEngine::start no playback device on " + std::string(system_->name()) + " (" +
                       std::string(sound::resultName(r)) + "): audio stays idle");
        device_.reset();
        return;
    }
    if (auto r = device_->setCooperativeLevel(); r != sound::SoundResult::Ok) {
        session::trace("AudioEngine::start cooperative level refused (" + std::string(sound::resultName(r)) +
                       "): audio stays idle");
        device_.reset();
        return;
    }
    // 3. The primary buffer: while it is held and playing, the engine runs.
    if (device_->createPrimaryBuffer(primary_) != sound::SoundResult::Ok || !primary_ ||
        primary_->setFormat() != sound::SoundResult::Ok || primary_->play() != sound::SoundResult::Ok) {
        session::trace("AudioEngine::start primary buffer failed: no expiry monitor");
        primary_.reset();
    }
    // `running_` is true only if the primary buffer plays. Streams can still be created without
    // it, but no monitor then ends them.
    running_ = primary_ != nullptr;
    // 4, 5, 6. Capture; its failures are shown, and playback goes on without it.
    if (capture_.open(*system_)) capture_.startThread();
    session::trace(std::string("AudioEngine::start ") + std::string(system_->name()) +
                   (capture_.isOpen() ? " with capture" : " without capture"));
}

void AudioEngine::startMonitor() {
    // Returns early while a monitor thread exists; after stop, start must run again first.
    if (!running_ || monitor_.joinable()) return;
    monitorRun_ = true;
    monitor_ = std::thread([this] { monitor(); });
}

void AudioEngine::setSending(bool on) { capture_.setSending(on); }

void AudioEngine::receive(int16_t participant, std::span<const uint8_t> data) {
    // `started` carries the new-stream fact out of the lock, so the notice is sent without lock_
    // held.
    bool started = false;
    {
        std::lock_guard lock(lock_);
        if (!device_) return;
        auto it = speakers_.find(participant);
        if (it == speakers_.end()) {
            std::unique_ptr<sound::PlaybackBuffer> buffer;
            // If the buffer cannot be made the packet is lost, and the participant's next packet
            // tries again.
            if (device_->createBuffer(kRingBytes, buffer) != sound::SoundResult::Ok || !buffer) return;
            auto stream = std::make_unique<CCodedSound>(std::move(buffer));
            it = speakers_.emplace(participant, std::move(stream)).first;
            it->second->start();
            started = true;
        }
        ++counters_.packets;
        const uint32_t written = it->second->playPacket(data);
        const std::size_t offered = it->second->lastDecodedBytes();
        counters_.written += written;
        // Decoded bytes that did not fit count as dropped, for example 960 offered and 640 written
        // gives 320.
        counters_.dropped += offered > written ? offered - written : 0;
        counters_.streams += started;
    }
    if (started && notices_) notices_->speakingChanged(static_cast<uint16_t>(participant), true);
}

void AudioEngine::monitor() {
    // monitorMutex_ is held except during the wait, which lets stop change `monitorRun_` under it.
    std::unique_lock wait(monitorMutex_);
    while (monitorRun_) {
        std::vector<int16_t> ended;
        {
            std::lock_guard lock(lock_);
            for (auto& [number, stream] : speakers_)
                if (!stream->checkRunning()) ended.push_back(number);
            // Ended numbers are gathered first because erasing during the sweep would invalidate
            // the loop's iterator.
            for (int16_t number : ended) {
                speakers_[number]->stop();
                speakers_.erase(number);
            }
        }
        if (notices_)
            for (int16_t number : ended) notices_->speakingChanged(static_cast<uint16_t>(number), false);
        // Waits 20 ms, or less when stop clears `monitorRun_`. The predicate catches a notify sent
        // before the wait began.
        monitorWake_.wait_for(wait, kMonitorPeriod, [&] { return !monitorRun_; });
    }
}

void AudioEngine::stop() {
    // 1. Capture stops; 2. the monitor is told to end.
    capture_.setSending(false);
    {
        // Setting the flag under monitorMutex_ keeps it from slipping between the monitor's check
        // and its wait.
        std::lock_guard wake(monitorMutex_);
        monitorRun_ = false;
        monitorWake_.notify_all();
    }
    // Joined before the streams are cleared, so no sweep runs alongside the teardown.
    if (monitor_.joinable()) monitor_.join();
    // 3. The streams and the devices go; the capture thread ends.
    std::vector<int16_t> ended;
    {
        std::lock_guard lock(lock_);
        for (auto& [number, stream] : speakers_) {
            stream->stop();
            ended.push_back(number);
        }
        speakers_.clear();
        primary_.reset();
        // With the device gone, receive drops packets until start runs again.
        device_.reset();
        running_ = false;
    }
    capture_.stopThread();
    if (notices_)
        for (int16_t number : ended) notices_->speakingChanged(static_cast<uint16_t>(number), false);
}

std::size_t AudioEngine::speakers() {
    std::lock_guard lock(lock_);
    return speakers_.size();
}

int64_t AudioEngine::writePosition(int16_t participant) {
    std::lock_guard lock(lock_);
    auto it = speakers_.find(participant);
    // Returns -1 when the participant has no stream.
    return it == speakers_.end() ? -1 : it->second->writePosition();
}

}  // namespace audio

namespace audio {

AudioEngine::Counters AudioEngine::counters() {
    std::lock_guard lock(lock_);
    // A copy taken under the lock, so all four counters come from one moment.
    return counters_;
}

}  // namespace audio
