// DesktopShareHost: the presenter's desktop sharing over the relay. It runs the sharing host
// thread (which owns the vncServer and takes its commands through a thread message queue and
// a ring of ten 4096-byte slots for client data) and the relay sender thread, which plays the
// viewer's part for the one relay client and broadcasts what it emits as relay frames paced
// to the speed option. Owned by the application, driven by the conference controller: start,
// stop and the options on the user-interface thread, sendInitialScreenAgain and
// inputReceived on the downlink thread.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "client/session/ControllerParts.h"
#include "client/session/DataSender.h"
#include "client/sharing/desktop/DesktopCapture.h"
#include "client/sharing/desktop/RelayFrames.h"

class vncServer;

class DesktopShareHost : public session::DesktopSharingHost {
public:
    static constexpr int kRingSlots = 10;
    static constexpr std::size_t kSlotSize = 4096;
    // From "5 Mbps" up (bytes per ms) encoding time counts more than the few bytes that
    // encoding a full screen in parallel bands costs.
    static constexpr int kFastLinkRate = 625;

    explicit DesktopShareHost(session::DataSender& sender, relayframes::PaceClock& clock = relayframes::systemClock());
    ~DesktopShareHost() override;

    void start() override;
    void stop() override;
    void sendInitialScreenAgain() override;
    void inputReceived(std::uint16_t sender, std::span<const std::uint8_t> data) override;

    // Options: the sending pace in bytes per millisecond and the wire depth (16, else 8).
    void setSendingRate(int bytesPerMs) override;
    void setPixelDepth(int bits) override;
    void setCaptureOptions(const capture::CaptureOwner::Options& o);

    bool sharing() const { return sharing_.load(); }
    bool streaming() const { return running_.load(); }
    // Blocks of client data dropped because every slot was in use or a message was larger
    // than a slot.
    std::uint64_t droppedBlocks() const { return dropped_.load(); }

private:
    void hostThreadMain();
    void senderMain(std::uint64_t generation);
    bool postCommand(unsigned message, std::uintptr_t w = 0, std::intptr_t l = 0);
    bool postClientData(std::span<const std::uint8_t> block);
    void outputSink(std::span<const std::uint8_t> bytes);
    bool current(std::uint64_t generation) const { return sharing_ && generation_ == generation; }
    void send(std::uint8_t firstType, std::span<const std::uint8_t> message, relayframes::TokenBucket& bucket);

    session::DataSender& sender_;
    relayframes::PaceClock& clock_;

    // Sharing host thread.
    std::mutex hostMutex_;  // start/stop of the threads
    std::thread hostThread_;
    std::atomic<unsigned long> hostThreadId_{0};
    std::atomic<bool> hostAlive_{false};
    bool stopPosted_ = false;  // under hostMutex_: the host thread is on its way out
    std::mutex hostReadyMutex_;
    std::condition_variable hostReady_;
    std::unique_ptr<vncServer> server_;  // host thread only
    int relayClient_ = -1;               // host thread only

    // Command ring: a slot is busy from posting until the host thread has parsed it.
    std::array<std::array<std::uint8_t, kSlotSize>, kRingSlots> ring_{};
    std::array<std::atomic<bool>, kRingSlots> busy_{};
    std::mutex ringMutex_;
    unsigned nextSlot_ = 0;
    std::atomic<std::uint64_t> dropped_{0};

    // Relay sender.
    std::vector<std::thread> senders_;
    std::atomic<std::uint64_t> generation_{0};
    std::atomic<bool> sharing_{false}, running_{false}, resend_{false}, fullUpdate_{false};
    std::atomic<int> rate_{8}, depth_{16};
    std::mutex outputMutex_;
    std::condition_variable outputReady_;
    std::vector<std::uint8_t> output_;
    std::vector<std::uint8_t> initCopy_;  // sender thread only
    std::mutex optionsMutex_;
    capture::CaptureOwner::Options captureOptions_;
};
