// End-to-end tests of the relay's TLS port: members over TLS and plain links in one
// conference, links of one member that must share a transport, strangers speaking the wrong
// protocol to either port, a handshake that never ends, the start-up line for every unusable
// certificate or key, and the statistics.
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "relay/tests/RelayHarness.h"
#include "tests/support/ProcessFolder.h"
#include "tests/support/TestCertificates.h"
#include "wire/ControlMessages.h"
#include "wire/RequestHead.h"
#include "wire/TunnelFrame.h"
#include "wire/Utf.h"

namespace relaytest {
namespace {

namespace dl = wire::downlink;
namespace ul = wire::uplink;
namespace fs = std::filesystem;

const fs::path& folder() { return xtest::processFolder("relay-tls-test"); }

const testcerts::Issued& relayCertificate() {
    static const testcerts::Issued ca = testcerts::makeCa(folder());
    static const testcerts::Issued cert = testcerts::makeLocalhost(folder(), ca);
    return cert;
}

std::string tlsConfig(uint16_t port, const fs::path& cert, const fs::path& key, int handshakeSeconds = 2) {
    return "<tlsPort>" + std::to_string(port) + "</tlsPort>\n<tlsCertificate>" + cert.string() +
           "</tlsCertificate>\n<tlsKey>" + key.string() + "</tlsKey>\n<tlsHandshakeSeconds>" +
           std::to_string(handshakeSeconds) + "</tlsHandshakeSeconds>\n";
}

bool accepts(uint16_t port) {
    TunnelClient probe(port);
    return probe.connected();
}

class TlsTest : public ::testing::Test {
protected:
    void SetUp() override {
        conf = uniqueName("tls");
        cname = u16(conf);
        putConference({conf, "t", "", "vv", "pp"});
        tlsPort = freePort();
        RelayProcess::Options o;
        o.extraServerCfg = tlsConfig(tlsPort, relayCertificate().certFile, relayCertificate().keyFile);
        relay = std::make_unique<RelayProcess>(o);
        ASSERT_TRUE(relay->waitListening()) << relay->out();
    }
    void TearDown() override {
        if (relay) expectCleanStop(*relay);
    }
    std::unique_ptr<Member> joined(bool tls, const std::string& id, const std::string& name) {
        const uint16_t port = tls ? tlsPort : relay->port();
        auto m = std::make_unique<Member>(port, tls, port, tls, u16(id), cname);
        EXPECT_FALSE(m->joinFully(cname, u"vv", u16(name)).empty()) << id << " was not admitted";
        return m;
    }
    static void expectChat(Member& from, Member& to, std::u16string_view name, std::u16string_view text) {
        from.up.sendFrame(ul::ChatMessage, wire::buildChatMessage({std::u16string(name), std::u16string(text)}));
        auto f = to.down.readFrameOfType(dl::ChatMessage, 10s);
        ASSERT_TRUE(f);
        const auto got = wire::readChatMessage(f->text());
        EXPECT_EQ(got.src, name);
        EXPECT_EQ(got.msg, text);
    }
    std::unique_ptr<RelayProcess> relay;
    uint16_t tlsPort = 0;
    std::string conf;
    std::u16string cname;
};

TEST_F(TlsTest, TlsAndPlainMembersShareAConference) {
    auto secure = joined(true, "sec:1", "Secure");
    auto plain = joined(false, "pla:1", "Plain");
    auto added = secure->down.readFrameOfType(dl::ParticipantJoined);
    ASSERT_TRUE(added);
    EXPECT_NE(added->utf8().find("Plain"), std::string::npos);
    expectChat(*secure, *plain, u"Secure", u"from the TLS side");
    expectChat(*plain, *secure, u"Plain", u"from the plain side");
    // Binary frames both ways, also one larger than a TLS record.
    for (std::size_t size : {std::size_t{136}, std::size_t{16000}}) {
        const wire::Bytes data(size, 0x5a);
        secure->up.sendRaw(wire::encodeBinaryFrame(206, 0, data));
        auto f = plain->down.readFrameOfType(206, 10s);
        ASSERT_TRUE(f);
        EXPECT_EQ(f->payload.size(), size + wire::kParticipantNumberSize);
        plain->up.sendRaw(wire::encodeBinaryFrame(211, 0, data));
        f = secure->down.readFrameOfType(211, 10s);
        ASSERT_TRUE(f);
        EXPECT_EQ(f->payload.size(), size + wire::kParticipantNumberSize);
    }
    // A keep-alive is echoed on the TLS link as on a plain one.
    secure->down.sendRaw(std::string(5, '\0'));
    EXPECT_EQ(secure->down.readExactly(5), std::string(5, '\0'));
    // The statistics count the TLS links with the others: the start-up probe of waitListening,
    // two plain links and two TLS links (the plain ones alone would make 3).
    std::string out;
    for (int i = 0; i < 80 && (out = relay->out()).find("Total connections: ") == std::string::npos; ++i)
        std::this_thread::sleep_for(100ms);
    EXPECT_NE(out.find("Total connections: 5\n"), std::string::npos) << out;
}

// Both links of a member come over one transport: an uplink over the other one gets no
// record, as one from another address, and a downlink cannot take the member's id over.
TEST_F(TlsTest, LinksOfOneMemberMustShareTheTransport) {
    auto other = joined(false, "oth:1", "Other");
    struct Case {
        const char* what;
        bool downTls;
    } cases[] = {{"TLS downlink, plain uplink", true}, {"plain downlink, TLS uplink", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::u16string id = c.downTls ? u"mix:1" : u"mix:2";
        Member mixed(c.downTls ? tlsPort : relay->port(), c.downTls, c.downTls ? relay->port() : tlsPort, !c.downTls,
                     id, cname);
        mixed.up.sendFrame(ul::JoinRequest, wire::buildJoinRequest({cname, u"vv", u"Mixed", u"2.0"}));
        // The uplink has no member behind it: no join is answered and nobody sees one.
        EXPECT_TRUE(mixed.down.quiet(500ms));
        EXPECT_TRUE(other->down.quiet(100ms));
        // The same uplink over the downlink's transport is bound and admitted.
        TunnelClient up(c.downTls ? tlsPort : relay->port());
        if (c.downTls) {
            ASSERT_TRUE(up.startTls());
        }
        up.sendRaw(wire::greetingHead(u"wpsuln", id, cname));
        ASSERT_TRUE(up.readLinkReply());
        up.sendFrame(ul::JoinRequest, wire::buildJoinRequest({cname, u"vv", u"Mixed", u"2.0"}));
        auto accepted = mixed.down.readFrame(10s);
        ASSERT_TRUE(accepted);
        EXPECT_EQ(accepted->type, dl::JoinAccepted);
        ASSERT_TRUE(other->down.readFrameOfType(dl::ParticipantJoined));
        // Now joined: a downlink with the member's id over the other transport is refused.
        TunnelClient thief(c.downTls ? relay->port() : tlsPort);
        if (!c.downTls) {
            ASSERT_TRUE(thief.startTls());
        }
        thief.sendRaw(wire::greetingHead(u"wpsdln", id, cname));
        EXPECT_TRUE(thief.closedByPeer());
        up.sendFrame(ul::LeaveNotice, wire::buildLeaveNotice());
        ASSERT_TRUE(other->down.readFrameOfType(dl::ParticipantLeft));
    }
}

TEST_F(TlsTest, WrongProtocolOnEitherPortIsClosedAndOthersGoOn) {
    auto a = joined(true, "wa:1", "A");
    auto b = joined(false, "wb:1", "B");
    ASSERT_TRUE(a->down.readFrameOfType(dl::ParticipantJoined));
    {  // a plain greeting to the TLS port
        TunnelClient plainToTls(tlsPort);
        plainToTls.sendRaw(wire::greetingHead(u"wpsdln", u"stray:1", cname));
        EXPECT_TRUE(plainToTls.closedByPeer());
    }
    {  // a TLS hello to the plain port
        TunnelClient tlsToPlain(relay->port());
        EXPECT_FALSE(tlsToPlain.startTls());
        EXPECT_TRUE(tlsToPlain.closedByPeer());
    }
    EXPECT_TRUE(a->down.quiet(200ms));
    EXPECT_TRUE(b->down.quiet(100ms));
    expectChat(*a, *b, u"A", u"still here");
    expectChat(*b, *a, u"B", u"me too");
}

TEST_F(TlsTest, AHandshakeThatNeverEndsIsClosedAfterItsTimeLimit) {
    auto a = joined(true, "ha:1", "A");
    TunnelClient stalled(tlsPort);
    // The start of a ClientHello record that never comes whole.
    stalled.sendRaw(std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11));
    EXPECT_FALSE(stalled.closedByPeer(800ms));  // within the limit of 2 s it stays open
    EXPECT_TRUE(stalled.closedByPeer(6s));
    EXPECT_NE(relay->out().find("TLS handshake time limit: connection closed"), std::string::npos) << relay->out();
    a->down.sendRaw(std::string(5, '\0'));
    EXPECT_EQ(a->down.readExactly(5), std::string(5, '\0'));
}

// A relay that cannot use its certificate says so in one line naming the file and the
// reason, and serves its plain port alone.
TEST(TlsStartUp, AnUnusableCertificateOrKeyLeavesThePlainPortOnly) {
    const testcerts::Issued& good = relayCertificate();
    const testcerts::Issued other = testcerts::makeLocalhost(folder(), testcerts::makeCa(folder()), "other");
    const fs::path notPem = folder() / "not-pem.crt";
    std::ofstream(notPem) << "this is not a certificate\n";
    const fs::path missing = folder() / "missing.crt";
    struct Case {
        const char* what;
        fs::path cert, key;
        std::string line;
    } cases[] = {
        {"missing certificate", missing, good.keyFile,
         "not opened: tlsCertificate \"" + missing.string() + "\": No such file or directory; serving the plain port only"},
        {"missing key", good.certFile, folder() / "missing.key",
         "not opened: tlsKey \"" + (folder() / "missing.key").string() + "\": No such file or directory"},
        {"not PEM", notPem, good.keyFile, "not opened: tlsCertificate \"" + notPem.string() + "\": "},
        {"a folder as the key", good.certFile, folder(), "not opened: tlsKey \"" + folder().string() + "\": "},
        {"key of another certificate", good.certFile, other.keyFile,
         "not opened: tlsKey \"" + other.keyFile.string() + "\" does not belong to tlsCertificate \"" +
             good.certFile.string() + "\"; serving the plain port only"},
    };
    const std::string conf = uniqueName("tlsstart");
    putConference({conf, "t", "", "vv", "pp"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const uint16_t tlsPort = freePort();
        RelayProcess::Options o;
        o.extraServerCfg = tlsConfig(tlsPort, c.cert, c.key);
        RelayProcess relay(o);
        ASSERT_TRUE(relay.waitListening()) << relay.out();
        const std::string out = relay.out();
        const std::string prefix = "TLS port " + std::to_string(tlsPort) + " ";
        const std::size_t at = out.find(prefix + c.line);
        EXPECT_NE(at, std::string::npos) << out;
        // One line, and nothing listens on the TLS port.
        EXPECT_EQ(out.find(prefix, at + 1), std::string::npos) << out;
        EXPECT_FALSE(accepts(tlsPort));
        Member m(relay.port(), u"start:1", u16(conf));
        EXPECT_FALSE(m.joinFully(u16(conf), u"vv", u"Plain").empty());
        expectCleanStop(relay);
    }
}

}  // namespace
}  // namespace relaytest
