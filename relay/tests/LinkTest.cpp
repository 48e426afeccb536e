// End-to-end tests of the link layer of the relay: request heads and reply heads, keep-alives,
// the bounds on heads and frames, and the HTTP-client variant driven by curl.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "relay/tests/RelayHarness.h"
#include "wire/ControlMessages.h"
#include "wire/RequestHead.h"
#include "wire/TunnelFrame.h"
#include "wire/Utf.h"

namespace relaytest {
namespace {

// Five zero bytes form a frame with type 0 and length 0. Each test here expects the relay to echo
// it on the same connection, which is how a bound link is told apart from one that was closed.
const std::string kKeepAlive(5, '\0');

// Each test starts its own relay and conference row under a unique name. TearDown checks that the
// relay stops in order, so a test that leaves it wedged also fails there.
class LinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        conf = uniqueName("link");
        putConference({conf, "Link tests", "", "vv", "pp"});
        ASSERT_TRUE(relay.waitListening());
    }
    void TearDown() override { expectCleanStop(relay); }
    RelayProcess relay;
    std::string conf;
};

// Each case is a run of raw writes on one fresh connection. connectReply and bound decide which
// bytes the client must see before the keep-alive check.
struct HeadCase {
    const char* what;
    std::vector<std::string> segments;  // sent one after the other, with a pause between
    bool connectReply;                  // the 19-byte CONNECT reply comes first
    bool bound;                         // the 102-byte reply head follows and keep-alives echo
};

TEST_F(LinkTest, HeadFormsBindOrAreRefusedWithoutReply) {
    // The accepted cases use the link words wpsdln, wpsuln, wpimd and wpimu. A capitalised link
    // word, a three-line greeting, an unknown verb and a GET path with two components are refused.
    // In the GET case "%003A" decodes to ':', as the percent-encoded test below shows.
    const std::vector<HeadCase> cases = {
        {"greeting in one segment", {"Marivolte\r\nwpsdln\r\n1:a\r\nc\r\n\r\n"}, false, true},
        {"greeting split over three segments", {"Marivolte\r\nwps", "uln\r\n2:a\r\nc\r", "\n\r\n"}, false, true},
        {"greeting with five lines uses lines two to four", {"Marivolte\r\nwpimd\r\n3:a\r\nc\r\nextra\r\n\r\n"}, false, true},
        {"CONNECT then greeting", {"CONNECT 127.0.0.1:7780 HTTP/1.0\r\nUser-agent: x\r\n\r\n",
                                   "Marivolte\r\nwpsdln\r\n4:a\r\nc\r\n\r\n"}, true, true},
        {"GET with query, headers and doubled slashes",
         {"GET //wpimu//5%003Aa//c?x=1 HTTP/1.1\r\nHost: relay\r\nContent-Length: 99\r\n\r\n"}, false, true},
        {"link word in other case", {"Marivolte\r\nWPSDLN\r\n6:a\r\nc\r\n\r\n"}, false, false},
        {"greeting with three lines", {"Marivolte\r\nwpsdln\r\n7:a\r\n\r\n"}, false, false},
        {"unknown form", {"HELLO /wpsdln/8/c HTTP/1.1\r\n\r\n"}, false, false},
        {"GET path with two components", {"GET /wpsdln/9 HTTP/1.1\r\n\r\n"}, false, false},
        {"GET request line of one token", {"GET\r\n\r\n"}, false, false},
    };
    // Every case opens its own connection, so a refusal in one case cannot leak into the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TunnelClient link(relay.port());
        for (const auto& s : c.segments) {
            link.sendRaw(s);
            // The pause makes each segment likely to arrive in a read of its own, so the
            // split-greeting case tests reassembly across reads rather than one buffer.
            std::this_thread::sleep_for(30ms);
            // The 19-byte proxy reply is expected only after the first segment, the CONNECT
            // request. Comparing element addresses picks that segment without a counter.
            if (c.connectReply && &s == &c.segments.front()) {
                EXPECT_EQ(link.readExactly(wire::kConnectReply.size()), wire::kConnectReply);
            }
        }
        if (c.bound) {
            // A reply head alone is not enough here. The keep-alive round trip after it shows the
            // link stays bound and keeps reading frames.
            EXPECT_TRUE(link.readLinkReply());
            link.sendRaw(kKeepAlive);
            EXPECT_EQ(link.readExactly(5), kKeepAlive);
        } else {
            // No reply at all; the connection is closed, so later bytes are never a head.
            EXPECT_TRUE(link.closedByPeer());
        }
    }
}

TEST_F(LinkTest, KeepAliveIsEchoedOnTheLinkItArrivedOn) {
    Member m(relay.port(), u"ka:1", u16(conf));
    m.up.sendRaw(kKeepAlive);
    EXPECT_EQ(m.up.readExactly(5), kKeepAlive);
    // The downlink staying quiet shows that the echo goes back only on the link the keep-alive
    // came in on. The next step checks that two back-to-back keep-alives come back as ten bytes.
    EXPECT_TRUE(m.down.quiet());
    m.down.sendRaw(kKeepAlive + kKeepAlive);
    EXPECT_EQ(m.down.readExactly(10), kKeepAlive + kKeepAlive);
    EXPECT_TRUE(m.up.quiet());
}

TEST_F(LinkTest, FramesInTheHeadSegmentAreHandledAfterTheReplyHead) {
    TunnelClient down(relay.port());
    down.sendRaw(wire::greetingHead(u"wpsdln", u"seg:1", u16(conf)) + kKeepAlive);
    // The reply head must be read first: the keep-alive that followed the head in the same write
    // is answered only after it.
    EXPECT_TRUE(down.readLinkReply());
    EXPECT_EQ(down.readExactly(5), kKeepAlive);

    // The uplink's head, a JoinRequest and a keep-alive in one segment.
    TunnelClient up(relay.port());
    std::string segment = wire::greetingHead(u"wpsuln", u"seg:1", u16(conf));
    wire::Bytes join = wire::encodeFrame(
        wire::uplink::JoinRequest, wire::buildJoinRequest({u16(conf), u"vv", u"seg", u"2.0"}));
    // One segment carries head, JoinRequest frame and keep-alive. The JoinAccepted on the downlink
    // shows the frame was parsed from bytes left over after the head.
    segment.append(wire::asChars(join));
    segment += kKeepAlive;
    up.sendRaw(segment);
    EXPECT_TRUE(up.readLinkReply());
    EXPECT_EQ(up.readExactly(5), kKeepAlive);
    auto accepted = down.readFrame();
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->type, wire::downlink::JoinAccepted);
}

TEST_F(LinkTest, PercentEncodedGetDownlinkBindsUnderTheDecodedTunnelId) {
    TunnelClient down(relay.port());
    // Here %003A stands for ':' and %002E for '.', so the path id becomes 1234:127.0.0.1. The
    // uplink greeting below then names that same id in plain form.
    down.sendRaw("GET /wpsdln/1234%003A127%002E0%002E0%002E1/" + conf +
                 "?x=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: */*\r\n\r\n");
    ASSERT_TRUE(down.readLinkReply());
    // An uplink greeting that carries the id in plain form finds the same record.
    TunnelClient up(relay.port());
    up.sendRaw(wire::greetingHead(u"wpsuln", u"1234:127.0.0.1", u16(conf)));
    ASSERT_TRUE(up.readLinkReply());
    // The join is written as literal XML rather than through buildJoinRequest, so the relay is
    // also checked against a hand-built message.
    up.sendText(wire::uplink::JoinRequest, u"<M cname=\"" + u16(conf) + u"\" csid=\"vv\" uname=\"g\" cver=\"2.0\"/>\n");
    ASSERT_TRUE(down.readFrameOfType(wire::downlink::JoinAccepted));
    auto list = down.readFrame();
    ASSERT_TRUE(list);
    // As the only member, the joiner appears with tmpid 1 and the decoded id, not the
    // percent-encoded one.
    EXPECT_EQ(list->utf8(), "<M>\n\t<u id=\"1234:127.0.0.1\" name=\"g\" tmpid=\"1\"/>\n</M>\n");
}

struct BoundCase {
    const char* what;
    std::string bytes;  // sent on a bound uplink
    bool closes;
};

TEST_F(LinkTest, OversizedHeadsAndFramesCloseTheLink) {
    // A head that never ends, beyond 16 KiB.
    {
        TunnelClient link(relay.port());
        // 17 KiB with no line end passes the 16 KiB head bound, and the relay closes without
        // waiting for the head to finish.
        link.sendRaw("GET /" + std::string(17 * 1024, 'a'));
        EXPECT_TRUE(link.closedByPeer());
    }
    // The header is a type byte followed by a 32-bit length written by writeUint32. For example,
    // header(99, 65537) announces a text frame one byte over the limit.
    auto header = [](uint8_t type, uint32_t length) {
        std::string h(5, '\0');
        h[0] = static_cast<char>(type);
        wire::writeUint32(reinterpret_cast<uint8_t*>(h.data()) + 1, length);
        return h;
    };
    // A text frame of exactly 65536 bytes is accepted, while 65537 closes the link on its header
    // alone. Binary frames of 0 or 1 payload bytes keep the link open; 0xffffffff closes it.
    const std::vector<BoundCase> cases = {
        {"text frame announcing 64 KiB + 1", header(99, 64 * 1024 + 1), true},
        {"binary frame announcing 4 GiB - 1", header(200, 0xffffffffu), true},
        {"text frame of exactly 64 KiB", header(99, 64 * 1024) + std::string(64 * 1024, 'x'), false},
        {"binary frame without address bytes", header(206, 1) + "x", false},
        {"binary frame with an empty payload", header(206, 0), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case derives a distinct tunnel id from its description, so members from earlier
        // cases never collide.
        std::u16string id = u"bound:" + wire::widen(c.what);
        Member m(relay.port(), id, u16(conf));
        m.up.sendRaw(c.bytes);
        if (c.closes) {
            EXPECT_TRUE(m.up.closedByPeer());
        } else {
            m.up.sendRaw(kKeepAlive);
            EXPECT_EQ(m.up.readExactly(5), kKeepAlive);
        }
        // The downlink is unaffected either way.
        m.down.sendRaw(kKeepAlive);
        EXPECT_EQ(m.down.readExactly(5), kKeepAlive);
    }
}

// An uplink whose id no member holds still gets a reply head and keep-alive echoes, but its join,
// present request and binary frame produce nothing.
TEST_F(LinkTest, UplinkWithoutRecordIgnoresItsFrames) {
    TunnelClient up(relay.port());
    up.sendRaw(wire::greetingHead(u"wpsuln", u"nobody:1", u16(conf)));
    ASSERT_TRUE(up.readLinkReply());
    up.sendFrame(wire::uplink::JoinRequest, wire::buildJoinRequest({u16(conf), u"vv", u"x", u"2.0"}));
    up.sendFrame(wire::uplink::PresentRequest, wire::buildInfoMessage(wire::kPresentRequest));
    up.sendRaw(wire::encodeBinaryFrame(246, 0, wire::asBytes("data")));
    up.sendRaw(kKeepAlive);
    EXPECT_EQ(up.readExactly(5), kKeepAlive);
    EXPECT_TRUE(up.quiet());
    up.close();
    // The relay is still well: a member joins normally.
    Member m(relay.port(), u"after:1", u16(conf));
    auto reply = m.join(u16(conf), u"vv", u"m");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->type, wire::downlink::JoinAccepted);
}

// ---- curl as an independent HTTP client ------------------------------------------------------

// Runs curl with the arguments; returns its exit code (waits for it).
int runCurl(const std::vector<std::string>& args) {
    // If curl cannot be executed the child exits 127, so a missing curl shows up as 127. A curl
    // killed by a signal reports -1.
    pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> argv{const_cast<char*>("curl")};
        for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp("curl", argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string readFile(const std::string& path) {
    // A file that does not exist yet reads as empty, which the polling loops below treat as "not
    // ready yet".
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

void writeFile(const std::string& path, std::span<const uint8_t> bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Splits the frames of a downlink body (after the reply head) into (type, text) pairs.
std::vector<std::pair<uint8_t, std::string>> framesIn(std::string_view body) {
    // Parsing stops at an incomplete trailing frame, so a body curl is still writing is read only
    // up to its last whole frame. For example, a header announcing 30 bytes with only 20 present
    // ends the loop. Each payload is decoded from UTF-16LE to UTF-8.
    std::vector<std::pair<uint8_t, std::string>> out;
    while (body.size() >= 5) {
        uint32_t len = wire::readUint32(reinterpret_cast<const uint8_t*>(body.data()) + 1);
        if (body.size() < 5 + std::size_t{len}) break;
        auto payload = wire::asBytes(body.substr(5, len));
        out.emplace_back(static_cast<uint8_t>(body[0]), wire::utf16ToUtf8(wire::utf16leToText(payload)));
        body.remove_prefix(5 + std::size_t{len});
    }
    return out;
}

TEST_F(LinkTest, CurlDownlinkAndPostUplinksKeepTheMemberInItsConference) {
    const std::string base = "http://127.0.0.1:" + std::to_string(relay.port());
    const std::string id = "77%003A127%002E0%002E0%002E1";
    const std::string dir = relay.folder().string();
    const std::string downFile = dir + "/curl-down.bin";  // the response body: frames
    const std::string headFile = dir + "/curl-head.txt";  // the response head as received

    // The downlink is a long-running curl GET in a child process. -N turns off buffering so frames
    // reach the file as they arrive, and -D stores the response head separately.
    pid_t down = fork();
    if (down == 0) {
        execlp("curl", "curl", "-s", "-N", "--max-time", "60", "-D", headFile.c_str(), "-o", downFile.c_str(),
               (base + "/wpsdln/" + id + "/" + conf).c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // The check is polled up to 250 times, 20 ms apart (about 5 s), and the result of one last
    // check is returned.
    auto waitFor = [&](auto pred) {
        for (int i = 0; i < 250 && !pred(); ++i) std::this_thread::sleep_for(20ms);
        return pred();
    };
    ASSERT_TRUE(waitFor([&] { return readFile(headFile).size() >= wire::kLinkReply.size(); }));
    EXPECT_EQ(readFile(headFile), wire::kLinkReply);

    // Each uplink frame is sent as a POST of its own. An empty Expect header stops curl from
    // waiting for a 100-continue before sending the body.
    auto post = [&](uint8_t type, const wire::Bytes& payload, const std::string& name) {
        std::string file = dir + "/" + name;
        writeFile(file, wire::encodeFrame(type, payload));
        return runCurl({"-s", "--max-time", "10", "-o", "/dev/null", "-H", "Expect:", "-H",
                        "Content-Type: application/octet-stream", "--data-binary", "@" + file,
                        base + "/wpsuln/" + id + "/" + conf});
    };
    // Each POST ends as an ordinary HTTP request (curl exits 0 only when the response ended).
    ASSERT_EQ(post(wire::uplink::JoinRequest, wire::buildJoinRequest({u16(conf), u"vv", u"curly", u"2.0"}),
                   "join.bin"), 0);
    // The three frames are JoinAccepted, the participant list and the chat history, checked in
    // order further down.
    ASSERT_TRUE(waitFor([&] { return framesIn(readFile(downFile)).size() >= 3; }));

    // The member is still in after its POST has ended: another member sees it in the list.
    Member other(relay.port(), u"other:1", u16(conf));
    // The curl member stays in the list although its only POST has ended, so membership rests on
    // the GET downlink, not the uplink connection.
    auto frames = other.joinFully(u16(conf), u"vv", u"other");
    ASSERT_GE(frames.size(), 2u);
    EXPECT_EQ(frames[1].utf8(),
              "<M>\n\t<u id=\"77:127.0.0.1\" name=\"curly\" tmpid=\"1\"/>\n"
              "\t<u id=\"other:1\" name=\"other\" tmpid=\"2\"/>\n</M>\n");

    ASSERT_EQ(post(wire::uplink::ChatMessage, wire::buildChatMessage({u"curly", u"hi from curl"}), "chat.bin"), 0);
    auto chat = other.down.readFrameOfType(wire::downlink::ChatMessage);
    ASSERT_TRUE(chat);
    EXPECT_EQ(chat->utf8(), "<M src=\"curly\" msg=\"hi from curl\"/>\n");

    other.up.sendFrame(wire::uplink::ChatMessage, wire::buildChatMessage({u"other", u"hello curl"}));
    // Polling ends once the last whole frame is a chat message: the line from the other member,
    // after its join notice.
    ASSERT_TRUE(waitFor([&] {
        auto f = framesIn(readFile(downFile));
        return !f.empty() && f.back().first == wire::downlink::ChatMessage;
    }));
    auto got = framesIn(readFile(downFile));
    ASSERT_GE(got.size(), 5u);
    EXPECT_EQ(got[0].first, wire::downlink::JoinAccepted);
    EXPECT_EQ(got[1].first, wire::downlink::ParticipantList);
    EXPECT_EQ(got[2].first, wire::downlink::ChatHistory);
    EXPECT_EQ(got[3].first, wire::downlink::ParticipantJoined);
    EXPECT_EQ(got.back().second, "<M src=\"other\" msg=\"hello curl\"/>\n");

    // Ending the GET downlink ends the membership.
    kill(down, SIGTERM);
    waitpid(down, nullptr, 0);
    auto left = other.down.readFrameOfType(wire::downlink::ParticipantLeft);
    ASSERT_TRUE(left);
    EXPECT_EQ(left->utf8(), "<M id=\"77:127.0.0.1\"/>\n");
}

}  // namespace
}  // namespace relaytest
