// UpLinkHandler: the link on which one participant sends to the relay. It finds the record
// by tunnel id, decodes frames and passes text frames to the conference manager and binary
// frames to the router. Without a record (no downlink first) its frames are dropped.
// A POST-bound uplink (one request of the HTTP-client variant) ends with its request, so its
// closing does not make the participant leave; a direct uplink's closing does.
// onStart/onData/onClosed run on the completion thread; sendFrame on any thread.
#pragma once

#include <memory>
#include <string>

#include "relay/SocketHandler.h"

namespace QVN {

class ConferenceManager;
class Participant;
class ParticipantDirectory;

class UpLinkHandler final : public SocketHandler {
public:
    static std::shared_ptr<UpLinkHandler> create(BaseServer& server, ConnRef conn,
                                                 const std::u16string& tunnelId, bool boundByPost,
                                                 ParticipantDirectory& directory,
                                                 ConferenceManager& manager);
    UpLinkHandler(BaseServer& server, ConnRef conn, bool boundByPost, ConferenceManager& manager);

    void onClosed() override;
    void onStart() override;
    int onData(SocketObj& conn) override;
    int sendFrame(uint8_t type, std::span<const uint8_t> payload) override;

    void closeLink();

private:
    BaseServer& server_;
    const ConnRef conn_;
    const bool boundByPost_;
    ConferenceManager& manager_;
    std::shared_ptr<Participant> participant_;  // completion thread; none without a record
};

}  // namespace QVN
