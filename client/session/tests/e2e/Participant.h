// Participant: one complete client session (controller, connection, recording user
// interface, counting media and sharing parts) for end-to-end tests against the real relay.
#pragma once

#include <map>
#include <mutex>

#include "client/session/EOController.h"
#include "client/session/tests/RecordingUi.h"
#include "wire/Utf.h"

namespace sessiontest {

// Counts the binary frames each part receives, by type and sender.
class CountingParts : public session::AudioConfManager,
                      public session::VideoConfManager,
                      public session::DesktopSharingHost,
                      public session::WindowSharingHost,
                      public session::SharingViewer {
public:
    void start() override {}
    void stop() override {}
    void startSending() override {}
    void stopSending() override {}
    void startCamera() override {}
    void stopCamera() override {}
    void sendInitialScreenAgain() override {}
    void init() override {}
    void releaseCapture() override {}
    void targetDocumentWindow() override {}
    bool running() const override { return false; }
    void stopLoop() override {}
    void reset() override {}
    void audioReceived(uint16_t s, std::span<const uint8_t> d) override { count(206, s, d); }
    void videoReceived(uint16_t s, std::span<const uint8_t> d) override { count(246, s, d); }
    void inputReceived(uint16_t s, std::span<const uint8_t> d) override { count(193, s, d); }
    void dataReceived(uint8_t type, uint16_t s, std::span<const uint8_t> d) override { count(type, s, d); }

    uint64_t frames(int type, uint16_t sender) {
        std::lock_guard lock(mutex_);
        return counts_[{type, sender}];
    }
    // Waits until `n` frames of `type` from `sender` have arrived.
    bool waitFrames(int type, uint16_t sender, uint64_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return counts_[{type, sender}] >= n; });
    }
    bool intact() {
        std::lock_guard lock(mutex_);
        return intact_;
    }

private:
    void count(int type, uint16_t sender, std::span<const uint8_t> data) {
        std::lock_guard lock(mutex_);
        // Senders in these tests fill frame i with the byte i (mod 256) throughout.
        for (uint8_t b : data)
            if (!data.empty() && b != data[0]) intact_ = false;
        ++counts_[{type, sender}];
        changed_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::pair<int, uint16_t>, uint64_t> counts_;
    bool intact_ = true;
};

struct Participant {
    RecordingUi ui;
    CountingParts parts;
    session::EOController controller{&ui, {&parts, &parts, &parts, &parts, &parts}};

    Participant(uint16_t relayPort, std::u16string_view cname, std::u16string_view csid, std::u16string_view uname,
                std::u16string_view connection = u"direct") {
        controller.connection().setIdentity(
            {wire::widen("127.0.0.1:" + std::to_string(relayPort)), std::u16string(cname), std::u16string(csid),
             std::u16string(uname), std::u16string(connection)});
    }
    void start() { controller.startSession(); }
    // Sends `n` frames of `type`, frame i filled with the byte i.
    void sendFrames(uint8_t type, int n, std::size_t size) {
        for (int i = 0; i < n; ++i) {
            const std::vector<uint8_t> data(size, static_cast<uint8_t>(i));
            controller.sendTypedData(type, 0, data);
        }
    }
};

}  // namespace sessiontest
