// DownLinkHandler: the link on which the relay sends to one participant. Binding it creates
// the participant's record under the tunnel id. The record owns the handler; while the
// connection is open the handler holds the record too, so neither outlives the other's use.
// onStart/onData/onClosed run on the loop that owns the connection; the others on any thread.
#pragma once

#include <memory>
#include <span>
#include <string>

#include "relay/links/SocketHandler.h"
#include "relay/meeting/MemberLink.h"

namespace QVN {

class ConferenceManager;
class Participant;
class ParticipantDirectory;

class DownLinkHandler final : public SocketHandler, public MemberLink {
public:
    static std::shared_ptr<DownLinkHandler> create(BaseServer& server, ConnRef conn,
                                                   const std::u16string& tunnelId,
                                                   const std::string& peer,
                                                   ParticipantDirectory& directory,
                                                   ConferenceManager& manager);
    DownLinkHandler(BaseServer& server, ConnRef conn, ParticipantDirectory& directory,
                    ConferenceManager& manager);

    void onClosed() override;
    void onStart() override;
    int onData(SocketObj& conn) override;
    int sendFrame(uint8_t type, std::span<const uint8_t> payload) override;
    void closeLink() override;
    void finishLink() override;
    BaseServer& server() const override { return server_; }
    const ConnRef& connection() const override { return conn_; }

private:
    BaseServer& server_;
    const ConnRef conn_;
    ParticipantDirectory& directory_;
    ConferenceManager& manager_;
    std::shared_ptr<Participant> participant_;  // owning loop; released when closed
};

}  // namespace QVN
