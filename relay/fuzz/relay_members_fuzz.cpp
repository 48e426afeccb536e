// Fuzz target: two joined participants (downlink and uplink each) and two extra connections,
// one from the first participant's address and one from a stranger's, driven by hostile
// records, so that the binding rules, membership, back-pressure, the presenter token, chat
// and routing meet arbitrary orders of frames, closes and re-binds, not only the receive
// routine. Requests run on this thread after every record, against a stand-in database.
//
// Input: the first byte sets the address check (bit 0); then records [op][length][bytes]:
//   op & 7       connection (0/1 first participant down/up, 2/3 second, 4 extra from the
//                first participant's address, 5 extra from a stranger; 6 and 7 wrap)
//   op >> 3 & 3  0 raw bytes, 1 one frame (type = first byte), 2 a chat line of the bytes,
//                3 a control message picked by the first byte
//   op & 0x80    close the connection first and open it again with a greeting head:
//                op & 0x40 downlink (else uplink), op & 0x20 the second participant's id
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "relay/engine/BaseServer.h"
#include "relay/store/ConferenceDatabase.h"
#include "relay/meeting/ConferenceDirectory.h"
#include "relay/meeting/ConferenceManager.h"
#include "relay/meeting/ParticipantDirectory.h"
#include "relay/links/RequestParser.h"
#include "relay/engine/SocketObj.h"
#include "wire/ControlMessages.h"
#include "wire/RequestHead.h"
#include "wire/TunnelFrame.h"

namespace {

class OneConference final : public QVN::ConferenceLookup {
public:
    Status lookupConference(std::u16string_view name, QVN::ConferenceRow& row, std::size_t) override {
        if (name != u"room") return Status::NotFound;
        row = {u"room", u"topic", u"", u"v", u"p"};
        return Status::Found;
    }
};

class FuzzServer final : public QVN::BaseServer {
public:
    FuzzServer(QVN::ParticipantDirectory& p, QVN::ConferenceManager& m) : participants_(p), manager_(m) {}

    int postSend(const QVN::ConnRef& conn, std::span<const uint8_t> bytes) override {
        return live(conn) && !bytes.empty() ? 0 : -1;
    }
    int postShared(const QVN::ConnRef& conn, const QVN::SharedBytes& frame) override {
        return postSend(conn, *frame);
    }
    void settle(const QVN::ConnRef&, std::size_t) override {}
    // What the engine does with bytes read: into the buffer, then to the connection's handler
    // (a head reader made when the connection first brings bytes).
    void feed(QVN::SocketObj& conn, std::span<const uint8_t> bytes) {
        if (!conn.handler)
            conn.handler = std::make_shared<QVN::HeadReader>(*this, conn.ref(), conn.peer, participants_, manager_);
        conn.receiveBuffer.append(bytes);
        std::shared_ptr<QVN::ConnectionHandler> h = conn.handler;
        h->onData(conn, bytes.size());
    }
    void closeConnection(const QVN::ConnRef& conn) override {
        if (live(conn)) conn.obj->closing = true;
    }
    void finishConnection(const QVN::ConnRef& conn) override { closeConnection(conn); }
    void pauseReading(const QVN::ConnRef& conn) override {
        if (live(conn)) conn.obj->readPaused = true;
    }
    void resumeReading(const QVN::ConnRef& conn) override { resumed_.push_back(conn); }

    // What the engine does between passes: resumed links read on, closed ones are freed.
    void settle(QVN::SocketObj* conns, std::size_t count) {
        for (int round = 0; round < 4; ++round) {
            manager_.runQueued();
            std::vector<QVN::ConnRef> r;
            r.swap(resumed_);
            for (auto& c : r) {
                if (!live(c) || !c.obj->readPaused || c.obj->closing) continue;
                c.obj->readPaused = false;
                if (auto h = c.obj->handler) h->onData(*c.obj, 0);
            }
            for (std::size_t i = 0; i < count; ++i)
                if (conns[i].closing) free(conns[i]);
        }
        manager_.runQueued();
    }
    void free(QVN::SocketObj& conn) {
        conn.generation++;
        conn.closing = false;
        conn.readPaused = false;
        if (auto h = std::move(conn.handler)) h->onClosed();
        conn.receiveBuffer.clear();
        conn.settled = false;
    }

private:
    static bool live(const QVN::ConnRef& c) { return c.obj && c.obj->generation == c.generation; }
    QVN::ParticipantDirectory& participants_;
    QVN::ConferenceManager& manager_;
    std::vector<QVN::ConnRef> resumed_;
};

void feed(FuzzServer& server, QVN::SocketObj& conn, std::span<const uint8_t> bytes) {
    server.feed(conn, bytes);
}

void greet(FuzzServer& server, QVN::SocketObj& conn, bool down, bool second) {
    std::string head = wire::greetingHead(down ? u"wpsdln" : u"wpsuln", second ? u"2:p" : u"1:p", u"room");
    feed(server, conn, wire::asBytes(head));
}

void sendFrame(FuzzServer& server, QVN::SocketObj& conn, uint8_t type, std::span<const uint8_t> payload) {
    feed(server, conn, wire::encodeFrame(type, payload));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (!std::freopen("/dev/null", "w", stdout)) return 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    QVN::ParticipantDirectory participants;
    participants.checkPeerAddress = (data[0] & 1) != 0;
    QVN::ConferenceDirectory conferences;
    OneConference database;
    QVN::ConferenceManager manager(participants, conferences, database);  // worker not started
    FuzzServer server(participants, manager);
    constexpr std::size_t kConns = 6;
    QVN::SocketObj conns[kConns];
    const char* peers[kConns] = {"10.0.0.1", "10.0.0.1", "10.0.0.2", "10.0.0.2", "10.0.0.1", "10.0.0.9"};
    for (std::size_t i = 0; i < kConns; ++i) conns[i].peer = peers[i];

    // Both participants bound and joined; the extra links bound to the first one's id.
    for (int p = 0; p < 2; ++p) {
        greet(server, conns[2 * p], true, p == 1);
        greet(server, conns[2 * p + 1], false, p == 1);
        sendFrame(server, conns[2 * p + 1], wire::uplink::JoinRequest,
                  wire::buildJoinRequest({u"room", p == 0 ? u"p" : u"v", u"member", u"2.0"}));
        server.settle(conns, kConns);
    }
    greet(server, conns[4], false, false);
    greet(server, conns[5], false, false);
    server.settle(conns, kConns);

    std::size_t pos = 1;
    while (pos + 2 <= size) {
        uint8_t op = data[pos];
        std::size_t len = std::min<std::size_t>(data[pos + 1], size - pos - 2);
        std::span<const uint8_t> bytes(data + pos + 2, len);
        pos += 2 + len;
        QVN::SocketObj& conn = conns[(op & 7) % kConns];
        if (op & 0x80) {
            server.free(conn);
            greet(server, conn, (op & 0x40) != 0, (op & 0x20) != 0);
        }
        switch ((op >> 3) & 3) {
            case 0:
                feed(server, conn, bytes);
                break;
            case 1:
                if (!bytes.empty()) sendFrame(server, conn, bytes[0], bytes.subspan(1));
                break;
            case 2: {
                std::u16string msg(bytes.begin(), bytes.end());
                sendFrame(server, conn, wire::uplink::ChatMessage, wire::buildChatMessage({u"x", msg}));
                break;
            }
            case 3: {
                uint8_t pick = bytes.empty() ? 0 : bytes[0];
                switch (pick % 5) {
                    case 0:
                        sendFrame(server, conn, wire::uplink::JoinRequest,
                                  wire::buildJoinRequest({pick & 8 ? u"elsewhere" : u"room", pick & 16 ? u"p" : u"v",
                                                          std::u16string(pick & 32 ? 300 : 3, u'n'), u"2.0"}));
                        break;
                    case 1: sendFrame(server, conn, wire::uplink::LeaveNotice, wire::buildLeaveNotice()); break;
                    case 2:
                        sendFrame(server, conn, wire::uplink::PresentRequest, wire::buildInfoMessage(wire::kPresentRequest));
                        break;
                    case 3:
                        sendFrame(server, conn, wire::uplink::PresentEnd, wire::buildInfoMessage(wire::kPresentEnd));
                        break;
                    default:
                        feed(server, conn, wire::encodeBinaryFrame(196, pick >> 5, bytes.subspan(std::min<std::size_t>(1, bytes.size()))));
                        break;
                }
                break;
            }
        }
        server.settle(conns, kConns);
    }
    for (auto& c : conns) server.free(c);
    manager.runQueued();
    conferences.clearAll();
    return 0;
}
