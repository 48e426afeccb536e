// Fuzz target: arbitrary bytes through the relay's receive routine on four connections at once,
// so heads, CONNECT, frames, joins, chat, the presenter token and binary routing all meet
// hostile input. Requests queued for the worker run on this thread after every chunk, against
// a stand-in database that knows every conference. Sends are counted, not written.
//
// Input: records of [op][length][length bytes]. op & 3 picks the connection; op & 0x80 closes
// it first (the next record on that index opens a fresh connection).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "relay/engine/BaseServer.h"
#include "relay/store/ConferenceDatabase.h"
#include "relay/meeting/ConferenceDirectory.h"
#include "relay/meeting/ConferenceManager.h"
#include "relay/meeting/ParticipantDirectory.h"
#include "relay/links/RequestParser.h"
#include "relay/engine/SocketObj.h"

namespace {

class AnyConference final : public QVN::ConferenceLookup {
public:
    Status lookupConference(std::u16string_view name, QVN::ConferenceRow& row, std::size_t) override {
        if (name.empty()) return Status::NotFound;
        if (name.size() == 1) return Status::Failed;
        row = {std::u16string(name), u"topic", u"", u"v", u"p"};
        return Status::Found;
    }
};

class FuzzServer final : public QVN::BaseServer {
public:
    FuzzServer(QVN::ParticipantDirectory& p, QVN::ConferenceManager& m) : participants_(p), manager_(m) {}

    int postSend(const QVN::ConnRef& conn, std::span<const uint8_t> bytes) override {
        if (!live(conn)) return -1;
        sent_ += bytes.size();
        return 0;
    }
    int postShared(const QVN::ConnRef& conn, const QVN::SharedBytes& frame) override {
        return postSend(conn, *frame);
    }
    void pauseReading(const QVN::ConnRef& conn) override {
        if (live(conn)) conn.obj->readPaused = true;
    }
    // The requests run on this thread right after each chunk, so a paused link reads on
    // at the next record.
    void resumeReading(const QVN::ConnRef& conn) override {
        if (live(conn)) resumed_.push_back(conn);
    }
    void resumeAll() {
        std::vector<QVN::ConnRef> r;
        r.swap(resumed_);
        for (auto& c : r) {
            if (!live(c) || !c.obj->readPaused) continue;
            c.obj->readPaused = false;
            if (auto h = c.obj->handler) h->onData(*c.obj, 0);
        }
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

    // What the engine does at the end of a pass: free the connections marked closing.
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
    std::size_t sent_ = 0;
    std::vector<QVN::ConnRef> resumed_;
};

}  // namespace

// The relay's start-up and binding lines would drown libFuzzer's own output.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (!std::freopen("/dev/null", "w", stdout)) return 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QVN::ParticipantDirectory participants;
    QVN::ConferenceDirectory conferences;
    AnyConference database;
    QVN::ConferenceManager manager(participants, conferences, database);  // worker not started
    FuzzServer server(participants, manager);
    QVN::SocketObj conns[4];

    std::size_t pos = 0;
    while (pos + 2 <= size) {
        uint8_t op = data[pos];
        std::size_t len = std::min<std::size_t>(data[pos + 1], size - pos - 2);
        QVN::SocketObj& conn = conns[op & 3];
        if (op & 0x80) server.free(conn);
        server.feed(conn, std::span<const uint8_t>(data + pos + 2, len));
        for (auto& c : conns)
            if (c.closing) server.free(c);
        manager.runQueued();
        server.resumeAll();
        manager.runQueued();
        pos += 2 + len;
    }
    for (auto& c : conns) server.free(c);
    manager.runQueued();
    conferences.clearAll();
    return 0;
}
