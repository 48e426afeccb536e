// The controller's reactions, driven the way the connection drives them (listener calls),
// with a recording SessionUi and recording parts in place of the media and sharing parts.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "client/session/EOController.h"
#include "client/session/tests/RecordingUi.h"
#include "wire/ControlMessages.h"
#include "wire/Utf.h"

using namespace session;
using sessiontest::RecordingUi;

namespace {

// Records every call made on the parts, one line each.
class RecordingParts : public AudioConfManager,
                       public VideoConfManager,
                       public DesktopSharingHost,
                       public WindowSharingHost,
                       public SharingViewer {
public:
    // One text per call, in arrival order, so tests can compare exact sequences or count how often
    // a given line appears.
    std::vector<std::string> calls;
    // running() reports this flag; it starts false and the tests here never set it.
    bool windowRunning = false;

    // start and stop record the same line whichever interface the controller calls them through,
    // which is why Parts keeps one object per role.
    void start() override { calls.push_back("start"); }
    void stop() override { calls.push_back("stop"); }
    void startSending() override { calls.push_back("audio startSending"); }
    void stopSending() override { calls.push_back("audio stopSending"); }
    void audioReceived(uint16_t s, std::span<const uint8_t> d) override { rx("audio", s, d); }
    void startCamera() override { calls.push_back("video startCamera"); }
    void stopCamera() override { calls.push_back("video stopCamera"); }
    void videoReceived(uint16_t s, std::span<const uint8_t> d) override { rx("video", s, d); }
    void sendInitialScreenAgain() override { calls.push_back("resend"); }
    void inputReceived(uint16_t s, std::span<const uint8_t> d) override { rx("input", s, d); }
    void init() override { calls.push_back("window init"); }
    void releaseCapture() override { calls.push_back("window release"); }
    void targetDocumentWindow() override { calls.push_back("window target"); }
    bool running() const override { return windowRunning; }
    void stopLoop() override { calls.push_back("window stopLoop"); }
    void reset() override { calls.push_back("viewer reset"); }
    // The frame type is part of the line, so tests can tell apart the kinds of frames routed to
    // the viewer.
    void dataReceived(uint8_t type, uint16_t s, std::span<const uint8_t> d) override {
        rx("viewer " + std::to_string(type), s, d);
    }
    bool called(const std::string& c) const { return std::count(calls.begin(), calls.end(), c) > 0; }

private:
    // Records kind, sender number and payload size, for example "audio from 7 3 bytes".
    void rx(const std::string& what, uint16_t s, std::span<const uint8_t> d) {
        calls.push_back(what + " from " + std::to_string(s) + " " + std::to_string(d.size()) + " bytes");
    }
};

// Separate objects per role, so each call says which part it reached.
struct Parts {
    RecordingParts audio, video, desktop, window, viewer;
    // The pointers fill ControllerParts in its declared order, so swapping two here would send
    // calls to the wrong recorder.
    ControllerParts wiring() { return {&audio, &video, &desktop, &window, &viewer}; }
};

// Decodes the UTF-16LE payload bytes to text so the record looks like a received status of the
// given type.
StatusRecord status(int type, const wire::Bytes& payload) { return {type, wire::utf16leToText(payload)}; }

// A relay that accepts connections (through the backlog) and never answers: a started
// session stays in its joining state, so the test alone decides what the controller hears.
struct SilentRelay {
    // Created during member initialisation, before the constructor body binds it.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    uint16_t port = 0;
    SilentRelay() {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port zero lets the system pick a free loopback port, which getsockname then reads back
        // into port.
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        // With a backlog, the kernel completes the client's connect without accept, so the
        // controller's connection reaches a peer that never answers.
        listen(fd, 8);
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~SilentRelay() { close(fd); }
    // The host:port text the identity's server field takes.
    std::u16string address() const { return wire::widen("127.0.0.1:" + std::to_string(port)); }
};

// Members are built in declaration order, so relay, ui and parts exist before c takes pointers to
// ui and the parts; moving c above them would hand it unbuilt objects.
struct EOControllerTest : ::testing::Test {
    SilentRelay relay;
    RecordingUi ui;
    Parts parts;
    EOController c{&ui, parts.wiring()};
    // Identity fields are server, cname, csid, uname and connection; the silent relay's address
    // keeps a started session in its joining state.
    EOControllerTest() { c.connection().setIdentity({relay.address(), u"weekly", u"pw", u"Ann", u"direct"}); }

    // Drains the outgoing queue, returning each message's type and payload text in send order; a
    // later call returns only what was queued after this one.
    std::vector<std::pair<int, std::u16string>> queued() {
        std::vector<std::pair<int, std::u16string>> out;
        while (auto m = c.connection().queue().take()) out.emplace_back(m->type, wire::utf16leToText(m->payload));
        return out;
    }
    // Feeds a join acceptance as a type 1 status, with version 2.0 and Weekly as the topic, so the
    // controller counts as joined in the given role.
    void join(std::u16string_view role = u"presenter") {
        c.confJoined(status(1, wire::buildJoinAccepted({u"2.0", u"Weekly", u"", std::u16string(role)})));
    }
};

}  // namespace

TEST_F(EOControllerTest, ServerVersionIsComparedAsText) {
    struct Case {
        const char16_t* sver;
        bool accepted;
    };
    // Versions compare as text, so 10.0 sorts before 2.0 and is refused, 3 is accepted, and an
    // empty version is refused.
    for (const Case& v : {Case{u"2.0", true}, Case{u"2.1", true}, Case{u"3", true}, Case{u"1.9", false},
                          Case{u"10.0", false}, Case{u"", false}}) {
        // Local ui and c hide the fixture's, so each version starts with a fresh controller that
        // has no parts.
        RecordingUi ui;
        EOController c(&ui);
        c.confJoined(status(1, wire::buildJoinAccepted({v.sver, u"T", u"", u"viewer"})));
        EXPECT_EQ(c.joined(), v.accepted) << wire::utf16ToUtf8(v.sver);
        EXPECT_EQ(ui.has("box Error: The server version is earlier than 2008."), !v.accepted);
    }
}

TEST_F(EOControllerTest, TitleIsTheTopicOrElseTheConferenceName) {
    join(u"viewer");
    // The title is the acceptance's topic followed by " - Marivolte Meeting".
    EXPECT_TRUE(ui.has("joined viewer Weekly - Marivolte Meeting"));
    EXPECT_EQ(c.role(), u"viewer");
    RecordingUi ui2;
    EOController c2(&ui2);
    c2.connection().setIdentity({u"h:1", u"room 7", u"", u"Bob", u"direct"});
    // With an empty topic the title falls back to the identity's cname; the empty role leaves two
    // spaces in the recorded line.
    c2.confJoined(status(1, wire::buildJoinAccepted({u"2.0", u"", u"", u""})));
    EXPECT_TRUE(ui2.has("joined  room 7 - Marivolte Meeting")) << ui2.dump();
}

TEST_F(EOControllerTest, RefusalAndLinkFailureShowTheirBoxAndEndTheSessionOnce) {
    c.startSession();
    c.confJoinDenied(status(2, wire::buildJoinRefused(wire::kReasonWrongPassword)));
    c.downLinkFailed({0, u"Connection lost."});  // a later failure finds the session stopped
    const auto lines = ui.lines();
    // Each failure shows its own box, but only the first one stops the parts, as the counts below
    // check.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "box Login Failed.\r\nReason: Wrong Password."), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "box Connection Failed: Connection lost."), 1);
    EXPECT_FALSE(c.sessionStarted());
    // Each part was stopped exactly once although two failures arrived.
    EXPECT_EQ(std::count(parts.audio.calls.begin(), parts.audio.calls.end(), "stop"), 1);
    EXPECT_EQ(std::count(parts.viewer.calls.begin(), parts.viewer.calls.end(), "stop"), 1);
}

// A shell that lets the user try again: a refused join and a link lost after joining stop
// the tunnel only; the session goes on, a presenter stops sharing, and rejoin starts a new
// tunnel with a new join request.
TEST_F(EOControllerTest, WithRetryRefusalAndLossKeepTheSessionForARejoin) {
    ui.retry = true;
    c.startSession();
    c.confJoinDenied(status(2, wire::buildJoinRefused(wire::kReasonWrongPassword)));
    EXPECT_TRUE(ui.has("refused Login Failed.\r\nReason: Wrong Password."));
    EXPECT_FALSE(ui.has("ended"));
    EXPECT_TRUE(c.sessionStarted());
    EXPECT_FALSE(c.connection().running());

    // The corrected settings change only csid, which the new join request must carry.
    LaunchSettings corrected = c.connection().identity();
    corrected.csid = u"right";
    const std::u16string firstTunnel = c.connection().tunnelId();
    // A rejoin opens a new tunnel, so the tunnel id changes, and it queues exactly one message,
    // the join request.
    ASSERT_TRUE(c.rejoin(corrected));
    EXPECT_NE(c.connection().tunnelId(), firstTunnel);
    auto q = queued();
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0].first, wire::uplink::JoinRequest);
    EXPECT_EQ(wire::readJoinRequest(q[0].second).csid, u"right");

    // Joined and presenting, then the link is lost: sharing stops, the shell is told.
    join();
    c.requestDesktopSharing();
    c.statusReceived(status(9, wire::buildInfoMessage(wire::kPresentGranted)));
    ASSERT_TRUE(c.presentingDesktop());
    // The loss stops the desktop host and clears presenting and joined, but sessionStarted stays
    // true so a rejoin is still possible.
    c.downLinkFailed({0, u"Connection lost."});
    EXPECT_TRUE(ui.has("lost Connection Failed: Connection lost.")) << ui.dump();
    EXPECT_FALSE(c.presentingDesktop());
    EXPECT_TRUE(parts.desktop.called("stop"));
    EXPECT_FALSE(c.joined());
    EXPECT_TRUE(c.sessionStarted());
    // A failed attempt while reconnecting is reported the same way (the shell retries).
    c.downLinkFailed({0, u"Could not reach the server.\n127.0.0.1:1: Connection refused"});
    EXPECT_TRUE(ui.has("lost Connection Failed: Could not reach the server.\n127.0.0.1:1: Connection refused"));
    EXPECT_FALSE(ui.has("ended"));
    // Once the session is stopped, rejoin with no settings returns false.
    c.stopSession();
    EXPECT_FALSE(c.rejoin());
}

// Without a retrying shell a failure before the first join still ends the session.
TEST_F(EOControllerTest, WithRetryAFailureBeforeAnyJoinEnds) {
    // Even with retry set, a failure before any join shows a box and ends the session, unlike a
    // refusal or a loss after joining.
    ui.retry = true;
    c.startSession();
    c.downLinkFailed({0, u"Could not reach the server.\nh:1: Connection refused"});
    EXPECT_TRUE(ui.has("box Connection Failed: Could not reach the server.\nh:1: Connection refused"));
    EXPECT_TRUE(ui.has("ended"));
}

// Input frames from viewers reach the desktop host only while presenting the desktop with
// remote control allowed; the rest are dropped and counted.
TEST_F(EOControllerTest, RemoteInputOnlyWhenAllowed) {
    // The expected line says the desktop host sees sender 4 and 6 of these 8 bytes.
    uint8_t input[] = {4, 0, 5, 0, 0, 1, 0, 1};
    struct Step {
        bool presenting, allow;
        bool reaches;
    } steps[] = {{false, false, false}, {false, true, false}, {true, false, false}, {true, true, true}};
    for (const Step& st : steps) {
        RecordingUi ui2;
        Parts p2;
        EOController c2(&ui2, p2.wiring());
        if (st.presenting) {
            c2.requestDesktopSharing();
            c2.statusReceived(status(9, wire::buildInfoMessage(wire::kPresentGranted)));
        }
        c2.setRemoteControlAllowed(st.allow);
        // Type 193 is the frame type the routing test below sends to the desktop host.
        c2.dataReceived({193, 4, input, false});
        EXPECT_EQ(p2.desktop.called("input from 4 6 bytes"), st.reaches) << st.presenting << st.allow;
        EXPECT_EQ(c2.droppedInputFrames(), st.reaches ? 0u : 1u);
        // The accepted or dropped line is checked only while presenting; the test makes no claim
        // about the ui otherwise.
        if (st.presenting) {
            EXPECT_TRUE(ui2.has(st.reaches ? "input 4 accepted" : "input 4 dropped")) << ui2.dump();
        }
    }
}

TEST_F(EOControllerTest, StartAndStopEachRunOnce) {
    c.startSession();
    c.startSession();
    c.stopSession();
    c.stopSession();
    c.startSession();  // no second session in one run
    // Repeated starts and stops reach each of these parts once. The window host is checked through
    // init and release instead, since its start comes with document sharing.
    for (auto* p : {&parts.audio, &parts.video, &parts.viewer}) {
        EXPECT_EQ(std::count(p->calls.begin(), p->calls.end(), "start"), 1);
        EXPECT_EQ(std::count(p->calls.begin(), p->calls.end(), "stop"), 1);
    }
    EXPECT_TRUE(parts.window.called("window init"));
    EXPECT_TRUE(parts.window.called("window release"));
}

TEST_F(EOControllerTest, JoinRequestCarriesTheIdentityAndVersion) {
    // The request carries the fixture identity and client version 2.0 and is queued as type 2.
    c.joinConference({});
    const auto q = queued();
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0].first, 2);
    const auto msg = wire::readJoinRequest(q[0].second);
    EXPECT_EQ(msg.cname, u"weekly");
    EXPECT_EQ(msg.csid, u"pw");
    EXPECT_EQ(msg.uname, u"Ann");
    EXPECT_EQ(msg.cver, u"2.0");
    c.connection().stop();
}

TEST_F(EOControllerTest, OtherStatusTypesAreIgnored) {
    // None of these types is handled, so no ui line appears and the presenter number stays 0 even
    // though the info text is 5.
    for (int type : {0, 3, 13, 50, 127}) c.statusReceived(status(type, wire::buildInfoMessage(u"5")));
    EXPECT_TRUE(ui.lines().empty()) << ui.dump();
    EXPECT_EQ(c.presenterNumber(), 0);
}

TEST_F(EOControllerTest, GrantStartsPresentingInTheModeOfTheLatestRequestOnlyOnce) {
    c.statusReceived(status(9, wire::buildInfoMessage(wire::kPresentGranted)));  // before any request
    EXPECT_FALSE(c.presentingDesktop() || c.presentingDocument());

    // The grant starts the mode of the latest request. The second grant finds presenting already
    // under way and starts the window host no second time.
    c.requestDocumentSharing();
    c.statusReceived(status(9, wire::buildInfoMessage(wire::kPresentGranted)));
    c.statusReceived(status(9, wire::buildInfoMessage(wire::kPresentGranted)));
    EXPECT_TRUE(c.presentingDocument());
    EXPECT_EQ(std::count(parts.window.calls.begin(), parts.window.calls.end(), "start"), 1);
    // While a document is presented, the desktop cannot be shared.
    EXPECT_FALSE(c.canShareDesktop());
    EXPECT_TRUE(ui.has("presenting desktop=0 document=1"));

    // Ending the document stops the window loop, resets the viewer and queues the type 6
    // PresentEnd read below.
    c.endDocumentSharing();
    EXPECT_TRUE(parts.window.called("window stopLoop"));
    EXPECT_TRUE(parts.viewer.called("viewer reset"));
    c.requestDesktopSharing();
    c.statusReceived(status(9, wire::buildInfoMessage(wire::kPresentGranted)));
    EXPECT_TRUE(c.presentingDesktop());
    EXPECT_EQ(std::count(parts.desktop.calls.begin(), parts.desktop.calls.end(), "start"), 1);

    // Two share requests were sent with the PresentEnd between them, giving types 5, 6, 5.
    const auto q = queued();
    std::vector<int> types;
    for (const auto& [t, text] : q) types.push_back(t);
    EXPECT_EQ(types, (std::vector<int>{5, 6, 5}));
    EXPECT_EQ(wire::readInfo(q[1].second), u"PresentEnd");
}

TEST_F(EOControllerTest, EndingWhileNotPresentingSendsNothing) {
    // The relay releases the token on anybody's PresentEnd; a viewer closing must not.
    c.endDocumentSharing();
    c.endDesktopSharing();
    EXPECT_TRUE(queued().empty());
}

TEST_F(EOControllerTest, DeniedShowsTheBox) {
    // A type 10 status carrying kPresentDenied shows the refusal box.
    c.statusReceived(status(10, wire::buildInfoMessage(wire::kPresentDenied)));
    EXPECT_TRUE(ui.has("box Only one user can present document or desktop."));
}

TEST_F(EOControllerTest, PresenterNumberFromInfo) {
    // The number comes from leading digits: 12abc gives 12. A value above 65535, such as 70000, or
    // text with no leading digit gives 0.
    const std::pair<const char16_t*, int> cases[] = {{u"3", 3}, {u"65535", 65535}, {u"x", 0}, {u"", 0},
                                                     {u"70000", 0}, {u"12abc", 12}};
    for (const auto& [info, want] : cases) {
        c.statusReceived(status(11, wire::buildInfoMessage(info)));
        EXPECT_EQ(c.presenterNumber(), want) << wire::utf16ToUtf8(info);
    }
    c.statusReceived(status(11, wire::buildInfoMessage(u"4")));
    // With another presenter set, desktop sharing is not offered.
    EXPECT_FALSE(c.canShareDesktop());
    // A type 12 status carrying kPresentEnd clears the presenter to 0 and resets the viewer.
    c.statusReceived(status(12, wire::buildInfoMessage(wire::kPresentEnd)));
    EXPECT_EQ(c.presenterNumber(), 0);
    EXPECT_TRUE(parts.viewer.called("viewer reset"));
    EXPECT_TRUE(ui.has("presenter 4"));
    EXPECT_TRUE(ui.has("presenter ended"));
}

TEST_F(EOControllerTest, MembersChatAndNameLookup) {
    // The ui lines show each member by the third field's number; the quote and ampersand in Bob's
    // name must pass through as written.
    const wire::ParticipantInfo list[] = {{u"1:x", u"Ann", u"1"}, {u"2:y", u"Bob \"B\" & co", u"2"}};
    c.statusReceived(status(4, wire::buildParticipantList(list)));
    c.statusReceived(status(5, wire::buildParticipantJoined({u"3:z", u"Cy", u"3"})));
    c.statusReceived(status(5, wire::buildParticipantJoined({u"3:z", u"Cyd", u"4"})));  // repeated id
    c.statusReceived(status(6, wire::buildParticipantLeft(u"2:y")));
    c.statusReceived(status(6, wire::buildParticipantLeft(u"9:unknown")));
    const wire::ChatLine history[] = {{u"Ann", u"first"}, {u"Bob", u""}, {u"Cy", u"third"}};
    c.statusReceived(status(8, wire::buildChatHistory(history)));
    c.statusReceived(status(7, wire::buildChatMessage({u"Bob", u"hi"})));
    c.statusReceived(status(7, wire::buildChatMessage({u"Bob", u""})));

    // Traced result: the repeated id 3:z first removes Cy, then adds Cyd under number 4. The
    // unknown leave and both empty chat lines show nothing. History lines come before the live
    // one.
    EXPECT_EQ(ui.lines(), (std::vector<std::string>{
                              "members 1:Ann 2:Bob \"B\" & co",
                              "added 3:Cy",
                              "removed 3:Cy",
                              "added 4:Cyd",
                              "removed 2:Bob \"B\" & co",
                              "chat Ann: first",
                              "chat Cy: third",
                              "chat Bob: hi",
                          }));
    EXPECT_EQ(c.userName(0), u"Ann");  // the own name, although not in the store
    EXPECT_EQ(c.userName(4), u"Cyd");
    // Cy's entry went with the repeated id and Bob's with his leave, so neither number finds a
    // name.
    EXPECT_EQ(c.userName(3), u"");
    EXPECT_EQ(c.userName(2), u"");
    // Every join asks the desktop host to resend; the window host only while a document is shown.
    EXPECT_EQ(std::count(parts.desktop.calls.begin(), parts.desktop.calls.end(), "resend"), 2);
    EXPECT_FALSE(parts.window.called("resend"));
}

TEST_F(EOControllerTest, ChatIsSentAsTheOwnNameAndShownAtOnce) {
    EXPECT_FALSE(c.sendChat(u"not started"));
    c.startSession();
    EXPECT_TRUE(c.sendChat(u"hello"));
    EXPECT_FALSE(c.sendChat(u""));
    EXPECT_TRUE(ui.has("chat Ann: hello"));
    const auto q = queued();
    ASSERT_EQ(q.size(), 2u);  // the join request, then the chat
    EXPECT_EQ(q[1].first, 4);
    const auto line = wire::readChatMessage(q[1].second);
    EXPECT_EQ(line.src, u"Ann");
    EXPECT_EQ(line.msg, u"hello");
    c.stopSession();
}

TEST_F(EOControllerTest, BinaryFramesReachThePartThatOwnsTheirType) {
    struct Case {
        int type;
        RecordingParts* part;
        std::string call;
    };
    const Case cases[] = {
        {193, &parts.desktop, "input from 7 3 bytes"},  {196, &parts.viewer, "viewer 196 from 7 3 bytes"},
        {198, &parts.viewer, "viewer 198 from 7 3 bytes"}, {204, &parts.viewer, "viewer 204 from 7 3 bytes"},
        {211, &parts.viewer, "viewer 211 from 7 3 bytes"}, {206, &parts.audio, "audio from 7 3 bytes"},
        {246, &parts.video, "video from 7 3 bytes"},
    };
    uint8_t payload[] = {7, 0, 1, 2, 3};  // the number already in host order
    c.requestDesktopSharing();  // input reaches the host only while sharing with remote control
    c.statusReceived(status(9, wire::buildInfoMessage(wire::kPresentGranted)));
    c.setRemoteControlAllowed(true);
    for (const auto& k : cases) {
        // Each frame has sender 7 and the five bytes; the part records 3 bytes, the payload after
        // its two-byte number.
        c.dataReceived({k.type, 7, payload, false});
        EXPECT_TRUE(k.part->called(k.call)) << k.type;
    }
    const std::size_t before = parts.audio.calls.size() + parts.video.calls.size() + parts.viewer.calls.size() +
                               parts.desktop.calls.size();
    // These types are routed to no part, so no recorder grows.
    for (int type : {128, 200, 250, 255}) c.dataReceived({type, 7, payload, false});
    EXPECT_EQ(parts.audio.calls.size() + parts.video.calls.size() + parts.viewer.calls.size() +
                  parts.desktop.calls.size(),
              before);
    uint8_t onlyNumber[] = {9, 0};
    // A payload holding only the number still reaches audio, as an empty frame.
    c.dataReceived({206, 9, onlyNumber, false});
    EXPECT_TRUE(parts.audio.called("audio from 9 0 bytes"));
}

TEST_F(EOControllerTest, MediaTogglesAndDataSender) {
    c.toggleSendAudio();
    c.toggleSendAudio();
    c.toggleSendVideo();
    // Each toggle flips the state, so two audio toggles start and then stop sending.
    EXPECT_EQ(parts.audio.calls, (std::vector<std::string>{"audio startSending", "audio stopSending"}));
    EXPECT_EQ(parts.video.calls, (std::vector<std::string>{"video startCamera"}));
    EXPECT_TRUE(c.sendingVideo());
    // The queued payload is two bytes longer than the data, so 134 bytes sent as type 211 with
    // number 5 give 136.
    const uint8_t gsm[134] = {1};
    EXPECT_TRUE(c.sendAudioData(0, gsm));
    EXPECT_TRUE(c.sendVideoData(0, gsm));
    EXPECT_TRUE(c.sendTypedData(211, 5, gsm));
    // 16377 data bytes is the largest frame accepted, giving a 16379-byte payload; 16378 is
    // refused.
    const std::vector<uint8_t> largest(16377), tooLarge(16378);
    EXPECT_FALSE(c.sendTypedData(4, 0, gsm));  // a control type is no data frame
    EXPECT_FALSE(c.sendTypedData(211, 0, tooLarge));
    // Refused sends queue nothing, so the three accepted sends are the next three messages in
    // order.
    const auto m1 = c.connection().queue().take(), m2 = c.connection().queue().take(),
               m3 = c.connection().queue().take();
    EXPECT_EQ(m1->type, 206);
    EXPECT_EQ(m2->type, 246);
    EXPECT_EQ(m3->type, 211);
    EXPECT_EQ(m3->payload.size(), 136u);
    EXPECT_EQ(m3->payload[1], 5);
    EXPECT_TRUE(c.sendTypedData(211, 0, largest));
    EXPECT_EQ(c.connection().queue().take()->payload.size(), 16379u);
    // Nothing follows the largest frame, so neither refused send left a message behind.
    EXPECT_FALSE(c.connection().queue().take());
    // Adding a video window asks the ui for a new layout.
    c.videoWindowAdded(3);
    EXPECT_TRUE(ui.has("layout"));
}

TEST_F(EOControllerTest, StopWhileJoinedAndPresentingTellsTheRelay) {
    c.startSession();
    join();
    c.requestDesktopSharing();
    c.statusReceived(status(9, wire::buildInfoMessage(wire::kPresentGranted)));
    // Drains the join and share messages so that only what stopSession queues is checked.
    queued();
    // The connection was never connected here; stop closes the queue with what it holds.
    c.stopSession();
    EXPECT_TRUE(parts.desktop.called("stop"));
    std::vector<int> types;
    for (const auto& [t, text] : queued()) types.push_back(t);
    // Stopping while presenting queues PresentEnd, type 6, ahead of a type 3 message.
    EXPECT_EQ(types, (std::vector<int>{6, 3}));
}
