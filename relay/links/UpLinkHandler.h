// UpLinkHandler: the link on which one participant sends to the relay. It finds the record
// by tunnel id (only from the address of the record's downlink, unless that check is off),
// decodes frames and passes text frames to the conference manager and binary frames to the
// router. Without a record its frames are dropped.
// A POST-bound uplink (one request of the HTTP-client variant) ends with its request, so its
// closing does not make the participant leave; a direct uplink's closing does when it is the
// member's current uplink.
//
// Back-pressure: requests for the worker are counted per link. While a join is outstanding,
// or kMaxOutstanding other requests are, the link is read no further; the worker's
// requestDone lets it read on. So a client that floods requests slows only itself.
// onStart/onData/onClosed run on the loop that owns the connection; sendFrame on any thread;
// requestDone on the worker thread.
#pragma once

#include <memory>
#include <string>

#include "platform/locking/Mutex.h"
#include "relay/meeting/ConferenceManager.h"
#include "relay/meeting/MemberLink.h"
#include "relay/meeting/Participant.h"
#include "relay/links/SocketHandler.h"

namespace QVN {

class ParticipantDirectory;

class UpLinkHandler final : public SocketHandler,
                            public MemberLink,
                            public RequestSource,
                            public std::enable_shared_from_this<UpLinkHandler> {
public:
    // Requests in the worker's queue per link beyond which the link is paused.
    static constexpr int kMaxOutstanding = 8;

    // None when the link must be refused (another live uplink holds the record and the
    // address check is off); the engine then closes the connection.
    static std::shared_ptr<UpLinkHandler> create(BaseServer& server, ConnRef conn,
                                                 const std::u16string& tunnelId, bool boundByPost,
                                                 const std::string& peer, ParticipantDirectory& directory,
                                                 ConferenceManager& manager);
    UpLinkHandler(BaseServer& server, ConnRef conn, bool boundByPost, ConferenceManager& manager);

    void onClosed() override;
    void onStart() override;
    int onData(SocketObj& conn) override;
    int sendFrame(uint8_t type, std::span<const uint8_t> payload) override;
    void requestDone(uint8_t type) override;

    BaseServer& server() const override { return server_; }
    const ConnRef& connection() const override { return conn_; }
    void closeLink() override;
    void finishLink() override;
    // The connection is still open (any thread).
    bool open() const;
    bool boundByPost() const { return boundByPost_; }

private:
    bool isCurrent() const;
    // The participant's membership as last seen; refreshed only when it has changed, so a
    // binary frame costs no lock and no reference count (owning loop).
    const Participant::Membership& membership();
    // Counts a request for the worker; true when the link must pause until it is served.
    bool beginRequest(uint8_t type);
    // No request of this link is in the worker's queue.
    bool idle() const;

    BaseServer& server_;
    const ConnRef conn_;
    const bool boundByPost_;
    ConferenceManager& manager_;
    std::shared_ptr<Participant> participant_;  // owning loop; none without a record
    Participant::Membership cached_;            // owning loop
    uint64_t cachedEpoch_ = ~uint64_t{0};

    mutable locking::Mutex flowMutex_;
    int outstanding_ MV_GUARDED_BY(flowMutex_) = 0;
    bool joinOutstanding_ MV_GUARDED_BY(flowMutex_) = false;
    bool paused_ MV_GUARDED_BY(flowMutex_) = false;
    bool open_ MV_GUARDED_BY(flowMutex_) = true;
};

}  // namespace QVN
