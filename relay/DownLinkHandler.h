// DownLinkHandler: the link on which the relay sends to one participant. Binding it creates
// the participant's record under the tunnel id. The record owns the handler; while the
// connection is open the handler holds the record too, so neither outlives the other's use.
// onStart/onData/onClosed run on the completion thread; sendFrame/sendEncoded on any thread.
#pragma once

#include <memory>
#include <span>
#include <string>

#include "relay/SocketHandler.h"

namespace QVN {

class ConferenceManager;
class Participant;
class ParticipantDirectory;

class DownLinkHandler final : public SocketHandler {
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
    // Posts bytes that already form whole frames (a fan-out builds a frame once for all).
    int sendBytes(std::span<const uint8_t> bytes);
    int sendShared(const SharedBytes& frame);
    // Closes the connection (the record is being destroyed); any thread.
    void closeLink();
    // Closes the connection once what is queued on it has been written; any thread.
    void finishLink();
    BaseServer& server() const { return server_; }
    const ConnRef& connection() const { return conn_; }

private:
    BaseServer& server_;
    const ConnRef conn_;
    ParticipantDirectory& directory_;
    ConferenceManager& manager_;
    std::shared_ptr<Participant> participant_;  // completion thread; released when closed
};

}  // namespace QVN
