/*
 * Runs the presenter's desktop-sharing server. Clients get numbers 1..127 in fixed slots, one
 * DesktopCapture is started with the first client and stopped after the last, and the capture's
 * reports are fanned out to every client. The host thread adds, removes and feeds clients. The
 * capture thread calls back through the CaptureOwner overrides and the ServerUpdateTracker, which
 * reach clients through tracker_.clients under the capture's update lock. Paths that take several
 * locks take them as capture lock, then client-list lock, then update lock.
 */
#include "client/sharing/desktop/vncServer.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "client/sharing/ShareName.h"

namespace {

// An unset DISPLAY gives an empty view rather than a null pointer, so the share name is built
// either way.
std::string_view displayText() {
    const char* d = std::getenv("DISPLAY");
    return d ? std::string_view(d) : std::string_view();
}

}  // namespace

vncServer::vncServer() : desktopName_(sharing::desktopShareName(computerName(), displayText())) {}

vncServer::~vncServer() { removeAll(); }

std::u16string vncServer::computerName() {
    char host[256] = {};
    // Passing one byte less than the buffer keeps a terminating zero even when the name is
    // truncated; a failed call or an empty name falls back to the fixed name.
    if (gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') return u"QVWP";
    std::u16string name;
    // Copying stops at the first dot or at 15 characters, so "Desk01.local" yields "desk01"; each
    // byte is lowercased and widened on its own.
    for (const char* p = host; *p && *p != '.' && name.size() < 15; ++p)
        name.push_back(static_cast<char16_t>(std::tolower(static_cast<unsigned char>(*p))));
    return name;
}

capture::InputInjector& vncServer::injector() {
    if (!injector_) injector_ = std::make_unique<capture::InputInjector>();
    return *injector_;
}

int vncServer::addClient(const std::string& name, bool keyboard, bool pointer) {
    // The capture lock is held from the slot search through init, so another add or remove cannot
    // start or stop the capture in between.
    std::unique_lock captureLock(captureLock_);
    int number = -1;
    {
        std::lock_guard list(clientListLock_);
        // Slot 0 is never used, so numbers run 1..kMaxClients-1 and the lowest free one wins.
        for (int i = 1; i < kMaxClients; ++i)
            if (!slots_[i]) {
                number = i;
                break;
            }
    }
    if (number < 0) return -1;
    if (!capture_) {
        auto cap = std::make_unique<capture::DesktopCapture>(*this);
        if (!cap->start()) return -1;
        capture_ = std::move(cap);
    }
    // Keyboard and pointer are granted only if remote inputs are enabled when the client is added.
    auto client = std::make_unique<vncClient>(*this, number, name, keyboard && remoteInputs_, pointer && remoteInputs_);
    vncClient* raw = client.get();
    {
        std::lock_guard list(clientListLock_);
        slots_[number] = std::move(client);
        authorised_.push_back(number);
    }
    {
        std::lock_guard lock(capture_->updateLock());
        tracker_.clients.push_back(raw);
    }
    if (!raw->init(*capture_, desktopName_)) {
        captureLock.unlock();  // removeClient takes it again
        removeClient(number);
        return -1;
    }
    return number;
}

void vncServer::removeClient(int number) {
    if (number <= 0 || number >= kMaxClients) return;
    std::unique_lock captureLock(captureLock_);
    std::unique_ptr<vncClient> gone;
    bool last = false;
    {
        std::lock_guard list(clientListLock_);
        // Moving the pointer out under the list lock makes clientData and hasClient stop seeing
        // the client before it is destroyed; a number that held no client returns just below.
        gone = std::move(slots_[number]);
        std::erase(authorised_, number);
        last = authorised_.empty();
    }
    if (!gone) return;
    if (capture_) {
        std::lock_guard lock(capture_->updateLock());
        // The client is dropped from the tracker under the update lock, so the capture thread
        // cannot reach it once it is destroyed.
        std::erase(tracker_.clients, gone.get());
    }
    gone.reset();
    // The capture thread may be waiting for the client list; it is stopped with no list
    // lock held.
    if (last && capture_) {
        capture_->stop();
        capture_.reset();
    }
}

void vncServer::removeAll() {
    // clientNumbers returns a copy, so removeClient may shrink the list during the loop; the
    // capture is then stopped even if no client was left to trigger that.
    for (int n : clientNumbers()) removeClient(n);
    std::lock_guard captureLock(captureLock_);
    if (capture_) {
        capture_->stop();
        capture_.reset();
    }
}

void vncServer::clientData(int number, std::span<const std::uint8_t> block) {
    if (number <= 0 || number >= kMaxClients) return;
    vncClient* c;
    {
        std::lock_guard list(clientListLock_);
        c = slots_[number].get();
    }
    // Clients are removed only on this (the host) thread, so c stays valid for the call.
    if (c) c->clientData(block);
}

std::vector<int> vncServer::clientNumbers() {
    std::lock_guard list(clientListLock_);
    return authorised_;
}

bool vncServer::hasClient(int number) {
    std::lock_guard list(clientListLock_);
    return number > 0 && number < kMaxClients && slots_[number] != nullptr;
}

void vncServer::setOptions(const Options& o) {
    std::lock_guard lock(optionsMutex_);
    options_ = o;
}

capture::CaptureOwner::Options vncServer::captureOptions() {
    std::lock_guard lock(optionsMutex_);
    return options_;
}

void vncServer::setPollFullScreen(bool on) {
    std::lock_guard lock(optionsMutex_);
    options_.pollFullScreen = on;
}

void vncServer::setClipboardFromController(std::u16string text) {
    std::lock_guard captureLock(captureLock_);
    if (capture_) capture_->setClipboardText(std::move(text));
}

template <typename F> void vncServer::forEachClient(F f) {
    std::lock_guard list(clientListLock_);
    if (!capture_) return;
    // The list lock is taken before the update lock, as the lock order requires; without a capture
    // there is no update lock, and nothing is called.
    std::lock_guard lock(capture_->updateLock());
    for (int n : authorised_)
        if (slots_[n]) f(*slots_[n]);
}

bool vncServer::anyClientWantsUpdate() {
    bool any = false;
    // Once one client wants an update, the || skips asking the rest.
    forEachClient([&](vncClient& c) { any = any || c.wantsUpdate(); });
    return any;
}

void vncServer::localFormatChanged() {
    forEachClient([](vncClient& c) { c.localFormatChanged(); });
}

void vncServer::paletteChanged() {
    forEachClient([](vncClient& c) { c.paletteChanged(); });
}

void vncServer::cursorMoved() {
    // Called by the capture thread while it holds the update lock.
    for (vncClient* c : tracker_.clients) c->cursorMoved();
}

void vncServer::clipboardTextChanged(const std::u16string& text) {
    forEachClient([&](vncClient& c) { c.clipboardTextChanged(text); });
}

void vncServer::ServerUpdateTracker::addChanged(const rfb::Region& region) {
    // Each registered client gets its own copy of the change and is woken to act on it.
    for (vncClient* c : clients) {
        c->tracker().addChanged(region);
        c->wake();
    }
}

void vncServer::ServerUpdateTracker::addCopied(const rfb::Region& dest, rfb::Point offset) {
    for (vncClient* c : clients) {
        c->tracker().addCopied(dest, offset);
        c->wake();
    }
}
