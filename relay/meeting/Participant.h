// Participant: the relay's record of one client, created with its downlink under its tunnel id.
// Records are shared: the ParticipantDirectory and its retirement ring, a conference's member
// map, queued requests and the handlers of open links each hold one, so no thread ever sees a
// freed record. Fields under mutex_ may be used from any thread; `name` is the worker's.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/locking/Mutex.h"
#include "relay/meeting/MemberLink.h"

namespace QVN {

class Conference;

class Participant {
public:
    Participant(std::u16string tunnelId, std::string peer)
        : name(tunnelId), tunnelId_(std::move(tunnelId)), peer_(std::move(peer)) {}

    const std::u16string& tunnelId() const { return tunnelId_; }
    // Numeric address the downlink came from; uplinks bind only from the same one.
    const std::string& peer() const { return peer_; }

    // The display name: the tunnel id until joined, then uname (worker thread).
    std::u16string name;

    struct Membership {
        std::shared_ptr<Conference> conference;  // none outside a conference
        uint16_t number = 0;
        std::u16string name;  // the name it joined with, for any thread to read
    };
    Membership membership() const {
        locking::MutexLock g(mutex_);
        return {conference_, number_, memberName_};
    }
    // Moves on with every change of the membership, so a link may cache it and refresh it only
    // when this differs from the value it cached with (any thread, no lock).
    uint64_t membershipEpoch() const { return epoch_.load(std::memory_order_acquire); }
    bool joined() const {
        locking::MutexLock g(mutex_);
        return joined_;
    }
    // Enters the conference unless the downlink is already lost (then nobody would ever queue
    // the leave). Called with the conference's lock held.
    bool enter(std::shared_ptr<Conference> conference, uint16_t number) {
        locking::MutexLock g(mutex_);
        if (downlinkLost_) return false;
        conference_ = std::move(conference);
        number_ = number;
        memberName_ = name;
        joined_ = true;
        epoch_.fetch_add(1, std::memory_order_release);
        return true;
    }
    void leave() {
        locking::MutexLock g(mutex_);
        conference_.reset();
        number_ = 0;
        joined_ = false;
        epoch_.fetch_add(1, std::memory_order_release);
    }
    // Marks the downlink lost; true when the participant is a member and must leave.
    bool downlinkLost() {
        locking::MutexLock g(mutex_);
        downlinkLost_ = true;
        return joined_;
    }

    std::shared_ptr<MemberLink> downlink() const {
        locking::MutexLock g(mutex_);
        return downlink_;
    }
    std::shared_ptr<MemberLink> uplink() const {
        locking::MutexLock g(mutex_);
        return uplink_;
    }
    void setDownlink(std::shared_ptr<MemberLink> h) {
        locking::MutexLock g(mutex_);
        downlink_ = std::move(h);
    }
    // The member's current uplink: the only one whose leave notices, presenter requests and
    // releases count, and whose loss ends the membership.
    void setUplink(std::shared_ptr<MemberLink> h) {
        locking::MutexLock g(mutex_);
        uplink_ = std::move(h);
    }

    // Closes both links; used when the record leaves the retirement ring.
    void closeLinks() {
        std::shared_ptr<MemberLink> down, up;
        {
            locking::MutexLock g(mutex_);
            down = downlink_;
            up = uplink_;
        }
        if (down) down->closeLink();
        if (up) up->closeLink();
    }

private:
    const std::u16string tunnelId_;
    const std::string peer_;
    mutable locking::Mutex mutex_;
    std::shared_ptr<Conference> conference_ MV_GUARDED_BY(mutex_);
    uint16_t number_ MV_GUARDED_BY(mutex_) = 0;
    std::u16string memberName_ MV_GUARDED_BY(mutex_);
    bool joined_ MV_GUARDED_BY(mutex_) = false;
    bool downlinkLost_ MV_GUARDED_BY(mutex_) = false;
    std::atomic<uint64_t> epoch_{0};
    std::shared_ptr<MemberLink> downlink_ MV_GUARDED_BY(mutex_);
    std::shared_ptr<MemberLink> uplink_ MV_GUARDED_BY(mutex_);
};

}  // namespace QVN
