// RecordingUi: a SessionUi for tests that writes each call as one line ("chat Ann: hi")
// and lets the test wait for a line. Safe on any thread, as the real shells must be.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "client/session/SessionUi.h"
#include "wire/Utf.h"

namespace sessiontest {

// Each callback turns its arguments into one text line through add, so a test compares against
// plain strings.
class RecordingUi : public session::SessionUi {
public:
    // Returned as is by askProxyCredentials; leaving it empty makes every challenge answer with no
    // credentials.
    std::optional<session::ProxyCredentials> credentials;  // the answer to a proxy challenge
    bool retry = false;  // act as a shell that lets the user try again

    void showMessage(session::MessageKind, std::u16string_view text) override { add("box " + u8(text)); }
    // The middle argument is ignored and does not appear in the line.
    void conferenceJoined(std::u16string_view title, std::u16string_view, std::u16string_view role) override {
        add("joined " + u8(role) + " " + u8(title));
    }
    void membersReplaced(std::span<const wire::ParticipantInfo> members) override {
        std::string line = "members";
        // Members are listed as tmpid:name in the order received.
        for (const auto& m : members) line += " " + u8(m.tmpid) + ":" + u8(m.name);
        add(line);
    }
    void memberAdded(const wire::ParticipantInfo& m) override { add("added " + u8(m.tmpid) + ":" + u8(m.name)); }
    void memberRemoved(const wire::ParticipantInfo& m) override { add("removed " + u8(m.tmpid) + ":" + u8(m.name)); }
    void showChat(std::u16string_view src, std::u16string_view msg) override { add("chat " + u8(src) + ": " + u8(msg)); }
    void presenterSet(uint16_t n) override { add("presenter " + std::to_string(n)); }
    void presentationEnded() override { add("presenter ended"); }
    void presentingChanged(bool desktop, bool document) override {
        add(std::string("presenting desktop=") + (desktop ? "1" : "0") + " document=" + (document ? "1" : "0"));
    }
    void videoWindowsChanged() override { add("layout"); }
    void sessionEnded() override { add("ended"); }
    // The realm is recorded before answering, so a test can see the question was asked even when
    // no credentials come back.
    std::optional<session::ProxyCredentials> askProxyCredentials(std::u16string_view realm) override {
        add("credentials " + u8(realm));
        return credentials;
    }

    bool offersRetry() const override { return retry; }
    void joinRefused(std::u16string_view text) override { add("refused " + u8(text)); }
    void linkLost(std::u16string_view text) override { add("lost " + u8(text)); }
    void remoteInput(uint16_t sender, bool accepted) override {
        add("input " + std::to_string(sender) + (accepted ? " accepted" : " dropped"));
    }

    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        // A copy is returned, so the caller can iterate while other threads keep adding.
        return lines_;
    }
    bool has(const std::string& line) const {
        std::lock_guard lock(mutex_);
        return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
    }
    // Waits until `line` has been recorded.
    bool waitFor(const std::string& line, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        // The predicate also checks lines recorded before the call, so a line that is already
        // present returns true at once. False means the time-out passed without it.
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout,
                                 [&] { return std::find(lines_.begin(), lines_.end(), line) != lines_.end(); });
    }
    std::string dump() const {
        std::string out;
        // Builds on the copy from lines, so no lock is held while the text is joined.
        for (const auto& l : lines()) out += l + "\n";
        return out;
    }

private:
    static std::string u8(std::u16string_view t) { return wire::utf16ToUtf8(t); }
    void add(std::string line) {
        std::lock_guard lock(mutex_);
        lines_.push_back(std::move(line));
        // Notifying inside the lock wakes every pending waitFor, which then rechecks its line.
        changed_.notify_all();
    }
    // Mutable so the const readers can lock it.
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
};

}  // namespace sessiontest
