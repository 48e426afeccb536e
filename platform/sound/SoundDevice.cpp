/*
 * Turns result codes into symbolic names for messages and traces, and supplies the one NotifyEvent
 * implementation: a mutex, a condition variable and a flag, where signal sets the flag and a
 * successful wait clears it.
 */
#include "platform/sound/SoundDevice.h"

#include <condition_variable>
#include <mutex>

namespace sound {

std::string_view resultName(SoundResult result) {
    switch (result) {
    case SoundResult::Ok: return "SOUND_OK";
    case SoundResult::BufferLost: return "SOUNDERR_BUFFERLOST";
    case SoundResult::NoDriver: return "SOUNDERR_NODRIVER";
    case SoundResult::Failed: return "SOUNDERR_GENERIC";
    case SoundResult::InvalidParam: return "SOUNDERR_INVALIDPARAM";
    case SoundResult::BadFormat: return "SOUNDERR_BADFORMAT";
    }
    // Reached only for a value outside the listed enumerators, such as one cast from an integer.
    return "SOUNDERR_UNKNOWN";
}

namespace {

class Event : public NotifyEvent {
public:
    void signal() override {
        std::lock_guard lock(mutex_);
        set_ = true;
        cv_.notify_one();
    }
    bool wait(uint32_t timeoutMs) override {
        std::unique_lock lock(mutex_);
        // The predicate lets a signal sent before the wait still count and ignores spurious
        // wake-ups; on time-out the flag is left as it was.
        if (!cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return set_; })) return false;
        // Clearing the flag here makes the event auto-reset: one signal releases one wait.
        set_ = false;
        return true;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool set_ = false;
};

}  // namespace

std::shared_ptr<NotifyEvent> makeNotifyEvent() { return std::make_shared<Event>(); }

}  // namespace sound
