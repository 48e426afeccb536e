// DESIGN: three threads meet here. The controller's threads only set flags, post commands
// and copy client data into a free ring slot (a block that finds no free slot is dropped, so
// a slot is never overwritten while the host thread still parses it; a block longer than a
// slot is cut at message boundaries, and a single message longer than a slot is refused).
// The host thread owns the vncServer. The sender thread posts one update request at a time
// and waits for the output sink, so encoding never runs ahead of sending; stop clears the
// flags and wakes it, and a new start makes a new generation so an old sender ends itself.
#include "client/sharing/desktop/DesktopShareHost.h"

#include <cstring>

#include "client/session/Trace.h"
#include "client/sharing/InitMessage.h"
#include "client/sharing/desktop/ClientMessages.h"
#include "client/sharing/desktop/vncServer.h"
#include "qvwphook/ThreadMessages.h"

namespace {

unsigned startServerMessage() { return qvwp::registerWindowMessage("QVWP.Host.StartServer"); }
unsigned stopMessage() { return qvwp::registerWindowMessage("QVWP.Host.Stop"); }
unsigned addClientMessage() { return qvwp::registerWindowMessage("QVWP.Host.AddRelayClient"); }
unsigned removeClientMessage() { return qvwp::registerWindowMessage("QVWP.Host.RemoveRelayClient"); }
unsigned clientDataMessage() { return qvwp::registerWindowMessage("QVWP.Host.ClientData"); }

void putBE16(std::vector<std::uint8_t>& v, unsigned x) {
    v.push_back(static_cast<std::uint8_t>(x >> 8));
    v.push_back(static_cast<std::uint8_t>(x));
}
void putBE32(std::vector<std::uint8_t>& v, std::uint32_t x) {
    putBE16(v, x >> 16);
    putBE16(v, x & 0xFFFF);
}

}  // namespace

DesktopShareHost::DesktopShareHost(session::DataSender& sender, relayframes::PaceClock& clock)
    : sender_(sender), clock_(clock) {}

DesktopShareHost::~DesktopShareHost() {
    stop();
    std::lock_guard lock(hostMutex_);
    if (hostThread_.joinable()) {
        postCommand(stopMessage());
        hostThread_.join();
    }
    for (auto& t : senders_) t.join();
}

void DesktopShareHost::setSendingRate(int bytesPerMs) { rate_ = bytesPerMs > 0 ? bytesPerMs : 1; }
void DesktopShareHost::setPixelDepth(int bits) { depth_ = bits == 16 ? 16 : 8; }
void DesktopShareHost::setCaptureOptions(const capture::CaptureOwner::Options& o) {
    std::lock_guard lock(optionsMutex_);
    captureOptions_ = o;
}

bool DesktopShareHost::postCommand(unsigned message, std::uintptr_t w, std::intptr_t l) {
    const unsigned long id = hostThreadId_;
    for (int tries = 0; id != 0 && tries < 1000; ++tries) {
        switch (qvwp::postThreadMessage(id, message, w, l)) {
        case qvwp::PostResult::posted: return true;
        case qvwp::PostResult::noQueue: return false;
        case qvwp::PostResult::full: std::this_thread::sleep_for(std::chrono::milliseconds(1)); break;
        }
    }
    return false;
}

void DesktopShareHost::start() {
    std::lock_guard lock(hostMutex_);
    if (sharing_) return;
    // Finished threads of an earlier share are collected here.
    for (auto& t : senders_) t.join();
    senders_.clear();
    // A host thread told to stop may not have read that yet; commands posted now would die
    // with its queue, so it is waited for (removing the client and the capture is quick).
    if (hostThread_.joinable() && (!hostAlive_ || stopPosted_)) {
        hostThread_.join();
        hostThreadId_ = 0;
        stopPosted_ = false;
    }
    if (!hostThread_.joinable()) {
        hostAlive_ = true;
        hostThread_ = std::thread([this] { hostThreadMain(); });
        std::unique_lock ready(hostReadyMutex_);
        hostReady_.wait(ready, [&] { return hostThreadId_ != 0; });
    }
    sharing_ = true;
    const std::uint64_t generation = ++generation_;
    postCommand(startServerMessage());
    senders_.emplace_back([this, generation] { senderMain(generation); });
}

void DesktopShareHost::stop() {
    std::lock_guard lock(hostMutex_);
    if (!sharing_) return;
    {
        std::lock_guard out(outputMutex_);
        sharing_ = false;
        running_ = false;
        ++generation_;
    }
    postCommand(removeClientMessage());
    stopPosted_ = postCommand(stopMessage());
    outputReady_.notify_all();
}

// The sender may be waiting for an incremental update of an idle screen, which could take
// forever; the newcomer must not wait for the next change, so the sender is woken.
void DesktopShareHost::sendInitialScreenAgain() {
    {
        std::lock_guard lock(outputMutex_);
        resend_ = true;
    }
    outputReady_.notify_all();
}

void DesktopShareHost::inputReceived(std::uint16_t, std::span<const std::uint8_t> data) {
    if (!hostAlive_ || !sharing_) return;
    // Only input passes: the stream's format, encodings and requests are the sender's own,
    // and a participant changing them would corrupt every viewer's stream. Messages are
    // gathered into blocks that fit a slot; the parser drops an incomplete tail anyway, and
    // a message larger than a slot cannot be taken whole.
    std::vector<std::uint8_t> block;
    std::size_t at = 0;
    while (at < data.size()) {
        const std::int64_t n = rfbmsg::messageLength(data.subspan(at));
        if (n <= 0) break;
        const auto message = data.subspan(at, static_cast<std::size_t>(n));
        at += static_cast<std::size_t>(n);
        if (message[0] != 4 && message[0] != 5 && message[0] != 6) continue;
        if (message.size() > kSlotSize) {
            ++dropped_;
            session::trace("DesktopShareHost::inputReceived message longer than a slot; dropped");
            break;
        }
        if (block.size() + message.size() > kSlotSize) {
            postClientData(block);
            block.clear();
        }
        block.insert(block.end(), message.begin(), message.end());
    }
    if (!block.empty()) postClientData(block);
}

bool DesktopShareHost::postClientData(std::span<const std::uint8_t> block) {
    if (block.empty() || block.size() > kSlotSize) return false;
    unsigned slot;
    {
        std::lock_guard lock(ringMutex_);
        slot = nextSlot_;
        if (busy_[slot]) {
            ++dropped_;
            session::trace("DesktopShareHost: every command slot in use; client data dropped");
            return false;
        }
        busy_[slot] = true;
        nextSlot_ = (nextSlot_ + 1) % kRingSlots;
    }
    std::memcpy(ring_[slot].data(), block.data(), block.size());
    if (!postCommand(clientDataMessage(), slot, static_cast<std::intptr_t>(block.size()))) {
        busy_[slot] = false;
        return false;
    }
    return true;
}

void DesktopShareHost::outputSink(std::span<const std::uint8_t> bytes) {
    {
        std::lock_guard lock(outputMutex_);
        output_.insert(output_.end(), bytes.begin(), bytes.end());
    }
    outputReady_.notify_all();
}

void DesktopShareHost::hostThreadMain() {
    qvwp::ThreadMessageQueue queue;
    {
        std::lock_guard ready(hostReadyMutex_);
        hostThreadId_ = queue.threadId();
    }
    hostReady_.notify_all();
    for (;;) {
        qvwp::ThreadMessage m;
        if (!queue.wait(m, std::chrono::milliseconds(1000))) continue;
        if (m.message == startServerMessage()) {
            if (!server_) {
                server_ = std::make_unique<vncServer>();
                server_->setOutputSink([this](std::span<const std::uint8_t> b) { outputSink(b); });
            }
            server_->setFastLink(rate_ >= kFastLinkRate);
            std::lock_guard lock(optionsMutex_);
            server_->setOptions(captureOptions_);
        } else if (m.message == addClientMessage()) {
            if (server_) {
                relayClient_ = server_->addClient("client", true, true);
                if (relayClient_ < 0) session::trace("DesktopShareHost: the capture did not start");
            }
        } else if (m.message == removeClientMessage()) {
            if (server_ && relayClient_ > 0) server_->removeClient(relayClient_);
            relayClient_ = -1;
        } else if (m.message == clientDataMessage()) {
            const unsigned slot = static_cast<unsigned>(m.wParam);
            if (slot < kRingSlots) {
                const std::size_t len = std::min<std::size_t>(static_cast<std::size_t>(m.lParam), kSlotSize);
                if (server_ && relayClient_ > 0) server_->clientData(relayClient_, {ring_[slot].data(), len});
                busy_[slot] = false;
            }
        } else if (m.message == stopMessage()) {
            server_.reset();
            relayClient_ = -1;
            // Blocks still queued behind the stop are dropped with their slots freed.
            while (queue.peek(m))
                if (m.message == clientDataMessage() && m.wParam < kRingSlots) busy_[m.wParam] = false;
            hostAlive_ = false;
            return;
        }
    }
}

void DesktopShareHost::send(std::uint8_t firstType, std::span<const std::uint8_t> message,
                            relayframes::TokenBucket& bucket) {
    relayframes::sendMessage(
        firstType, message, rate_,
        [this](std::uint8_t type, std::span<const std::uint8_t> chunk) { sender_.sendTypedData(type, 0, chunk); },
        clock_, bucket);
}

void DesktopShareHost::senderMain(std::uint64_t generation) {
    std::vector<std::uint8_t> block;
    relayframes::TokenBucket bucket;
    // Waits for output (or, once streaming, for a resend request); false when stopped.
    auto takeOutput = [&](bool wakeOnResend) -> bool {
        std::unique_lock lock(outputMutex_);
        outputReady_.wait(lock, [&] { return !output_.empty() || !current(generation) || (wakeOnResend && resend_); });
        if (!current(generation)) return false;
        block.clear();
        block.swap(output_);
        return true;
    };
    {
        std::lock_guard lock(outputMutex_);
        output_.clear();
    }
    postCommand(addClientMessage());
    if (!takeOutput(false)) return;
    if (block.size() < rfb::initHeaderSize) return;

    // The init message as viewers must read it: type 4 and the wire format it will use.
    std::vector<std::uint8_t> init = block;
    init[0] = rfb::initMessageType;
    const rfb::PixelFormat wire = rfb::PixelFormat::forDepth(depth_);
    const auto wireBytes = wire.toWire();
    std::memcpy(init.data() + 8, wireBytes.data(), wireBytes.size());
    initCopy_ = init;
    const unsigned width = static_cast<unsigned>(init[4] << 8 | init[5]);
    const unsigned height = static_cast<unsigned>(init[6] << 8 | init[7]);
    send(relayframes::kInit, initCopy_, bucket);
    resend_ = false;
    fullUpdate_ = true;

    std::vector<std::uint8_t> setup = {2, 0, 0, 6};
    for (std::uint32_t e : {1u, 16u, 5u, 2u, 4u, 0u}) putBE32(setup, e);
    setup.insert(setup.end(), {0, 0, 0, 0});
    setup.insert(setup.end(), wireBytes.begin(), wireBytes.end());
    postClientData(setup);

    running_ = true;
    while (current(generation)) {
        if (resend_.exchange(false)) {
            send(relayframes::kInit, initCopy_, bucket);
            fullUpdate_ = true;
        }
        std::vector<std::uint8_t> request = {3, static_cast<std::uint8_t>(fullUpdate_ ? 0 : 1)};
        putBE16(request, 0);
        putBE16(request, 0);
        putBE16(request, width);
        putBE16(request, height);
        fullUpdate_ = false;
        postClientData(request);
        if (!takeOutput(true)) return;
        if (!block.empty()) send(relayframes::kFirst, block, bucket);
    }
}
