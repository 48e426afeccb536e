// marivolte-bot: a headless participant. It joins a conference with the client's command
// line, prints one line per event, and can chat, take the presenter token and send binary
// frames at a given rate. A test and load tool, also handy to check a relay by hand.
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/session/CommandLine.h"
#include "client/session/EOController.h"
#include "tools/marivolte-bot/VideoSending.h"
#include "tools/marivolte-bot/BotAudio.h"
#include "wire/Utf.h"
#include "version/Version.h"

using namespace session;

namespace {

const char* kUsage = R"(usage: marivolte-bot 'server=HOST:PORT;cname=NAME;csid=PASSWORD;uname=NAME[;connection=proxy]' [options]

Joins the conference as the client would and prints one line per event on standard output.
server=tls://HOST[:PORT] joins over TLS (port 7443 by default), verifying the relay's
certificate against the system's store (SSL_CERT_FILE, SSL_CERT_DIR) and HOST; with
;tlspin=FINGERPRINT (SHA-256, as openssl x509 -noout -fingerprint -sha256 prints it) exactly
that certificate is accepted instead. A refused certificate is a failed link (status 4).

options:
  --say TEXT               send a chat line once joined (may be repeated)
  --present                ask for the presenter token (desktop mode) once joined
  --release-after SECONDS  give the token back that long after it was granted
  --send TYPE:SIZE:RATE    once joined, send binary frames of TYPE (128-255) holding SIZE
                           data bytes, RATE frames per second, to every other member
  --after-members N        hold the actions above until the members list has N entries
  --proxy-user USER        credentials for a proxy that asks for Basic authentication
  --proxy-password PASSWORD
  --stay SECONDS           leave after that long (default: until the link ends or a signal)
  --join-timeout SECONDS   give up when the relay has not answered the join after that
                           long (default 60; 0 waits for ever)
  --keepalive-ms MS        keep-alive interval (testing; default 60000)
  --trace                  write the session's trace lines to standard error
  --send-audio WAV         speak WAV (looping) with Send Audio on, through the audio engine
                           on the virtual sound device
  --record-audio WAV       play the audio that arrives into WAV (8000 Hz mono 16-bit)
%s  --help                   this text

output lines:
  joined role=ROLE topic=TOPIC title=TITLE
  refused reason=REASON
  members count=N                     a full members list follows as "member listed" lines
  member listed|added|removed number=N name=NAME id=ID
  chat src=NAME msg=TEXT
  presenter set number=N | presenter ended
  present granted | present released | present denied
  frames first type=T from=N bytes=B  the first binary frame of a type from a sender
  frames type=T from=N count=C bytes=B  totals, printed when leaving
  sent type=T count=C refused=R       frames handed to the queue, printed when leaving
  proxy credentials realm=REALM       the proxy asked; the given credentials were offered
  speaking number=N | silent number=N  a speaker's playback stream started or ended
  link failed text=TEXT               (a second line of the text follows after " | ")
  join unanswered after=SECONDS       the relay accepted the links but never answered the join
  message text=TEXT                   any other message box of the session
  left

exit status: 0 after a normal leave, 2 on a usage error, 3 when the join was refused,
4 when the link failed, 5 when the join was never answered.

environment: MARIVOLTE_LINK_SILENCE_MS=N counts a relay silent for N ms as lost (default
90000; a keep-alive probe after a third of it).
)";

constexpr int kExitUsage = 2;
constexpr int kExitRefused = 3;
constexpr int kExitLinkFailed = 4;
constexpr int kExitUnanswered = 5;

std::atomic<bool> gSignalled{false};
void onSignal(int) { gSignalled = true; }

std::string u8(std::u16string_view text) { return wire::utf16ToUtf8(text); }

// Lines go out whole even when several threads print.
std::mutex gPrintMutex;
void say(const std::string& line) {
    std::lock_guard lock(gPrintMutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

struct Options {
    std::u16string commandLine;
    std::vector<std::u16string> chat;
    bool present = false;
    double releaseAfter = -1;
    int sendType = -1;
    std::size_t sendSize = 0;
    double sendRate = 0;
    std::size_t afterMembers = 0;
    std::optional<ProxyCredentials> credentials;
    double stay = -1;
    double joinTimeout = 60;
    long keepAliveMs = 0;
    VideoSendOptions video;
    bot::AudioOptions audio;
};

class BotUi : public SessionUi {
public:
    explicit BotUi(std::optional<ProxyCredentials> credentials) : credentials_(std::move(credentials)) {}

    void showMessage(MessageKind kind, std::u16string_view text) override {
        switch (kind) {
        case MessageKind::LoginFailed:
            say("refused reason=" + u8(text.substr(text.find(u": ") == std::u16string_view::npos ? 0 : text.find(u": ") + 2)));
            setEnd(kExitRefused);
            break;
        case MessageKind::ConnectionFailed: {
            std::string failure = u8(text.substr(kConnectionFailedPrefix.size()));
            for (std::size_t nl; (nl = failure.find('\n')) != std::string::npos;) failure.replace(nl, 1, " | ");
            say("link failed text=" + failure);
            setEnd(kExitLinkFailed);
            break;
        }
        case MessageKind::PresentDenied: say("present denied"); break;
        default: say("message text=" + u8(text)); break;
        }
    }
    void conferenceJoined(std::u16string_view title, std::u16string_view topic, std::u16string_view role) override {
        say("joined role=" + u8(role) + " topic=" + u8(topic) + " title=" + u8(title));
        std::lock_guard lock(mutex_);
        joined_ = true;
        changed_.notify_all();
    }
    void membersReplaced(std::span<const wire::ParticipantInfo> members) override {
        say("members count=" + std::to_string(members.size()));
        for (const auto& m : members) say("member listed " + describe(m));
        std::lock_guard lock(mutex_);
        members_ = members.size();
        changed_.notify_all();
    }
    void memberAdded(const wire::ParticipantInfo& m) override {
        say("member added " + describe(m));
        std::lock_guard lock(mutex_);
        ++members_;
        changed_.notify_all();
    }
    void memberRemoved(const wire::ParticipantInfo& m) override {
        say("member removed " + describe(m));
        std::lock_guard lock(mutex_);
        if (members_ > 0) --members_;
    }
    void showChat(std::u16string_view src, std::u16string_view msg) override {
        say("chat src=" + u8(src) + " msg=" + u8(msg));
    }
    void presenterSet(uint16_t presenter) override { say("presenter set number=" + std::to_string(presenter)); }
    void presentationEnded() override { say("presenter ended"); }
    void presentingChanged(bool desktop, bool document) override {
        const bool now = desktop || document;
        if (now == presenting_) return;
        presenting_ = now;
        say(now ? "present granted" : "present released");
        std::lock_guard lock(mutex_);
        if (now) grantedAt_ = std::chrono::steady_clock::now();
        changed_.notify_all();
    }
    void videoWindowsChanged() override {}
    void sessionEnded() override { setEnd(end_ ? end_ : kExitLinkFailed); }
    std::optional<ProxyCredentials> askProxyCredentials(std::u16string_view realm) override {
        say("proxy credentials realm=" + u8(realm));
        // Offered once: a second challenge means the proxy refused them.
        if (credentialsOffered_.exchange(true)) return std::nullopt;
        return credentials_;
    }

    // Waits until joined with `members` members, the session ended, or a signal; true when joined.
    bool waitJoined(std::size_t members, std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(mutex_);
        while (!(joined_ && members_ >= members) && end_ == 0 && !gSignalled &&
               std::chrono::steady_clock::now() < deadline)
            changed_.wait_for(lock, std::chrono::milliseconds(100));
        return joined_ && members_ >= members && end_ == 0 && !gSignalled;
    }
    // Waits until the deadline, the session's end or a signal; true when the deadline came.
    bool waitUntil(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(mutex_);
        while (end_ == 0 && !gSignalled && std::chrono::steady_clock::now() < deadline)
            changed_.wait_for(lock, std::chrono::milliseconds(100));
        return end_ == 0 && !gSignalled;
    }
    std::optional<std::chrono::steady_clock::time_point> grantedAt() {
        std::lock_guard lock(mutex_);
        return grantedAt_;
    }
    int endStatus() {
        std::lock_guard lock(mutex_);
        return end_;
    }
    bool joined() {
        std::lock_guard lock(mutex_);
        return joined_;
    }

private:
    static std::string describe(const wire::ParticipantInfo& m) {
        return "number=" + u8(m.tmpid) + " name=" + u8(m.name) + " id=" + u8(m.id);
    }
    void setEnd(int status) {
        std::lock_guard lock(mutex_);
        if (end_ == 0) end_ = status;
        changed_.notify_all();
    }

    std::optional<ProxyCredentials> credentials_;
    std::atomic<bool> credentialsOffered_{false};
    std::atomic<bool> presenting_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
    bool joined_ = false;
    std::size_t members_ = 0;
    int end_ = 0;
    std::optional<std::chrono::steady_clock::time_point> grantedAt_;
};

// Stands in for the media managers, the sharing hosts and the viewer: counts what arrives.
class CountingParts : public AudioConfManager,
                      public VideoConfManager,
                      public DesktopSharingHost,
                      public WindowSharingHost,
                      public SharingViewer {
public:
    void start() override {}
    void stop() override {}
    void startSending() override {}
    void stopSending() override {}
    void startCamera() override {}
    void stopCamera() override {}
    void sendInitialScreenAgain() override {}
    void init() override {}
    void releaseCapture() override {}
    void targetDocumentWindow() override {}
    bool running() const override { return false; }
    void stopLoop() override {}
    void reset() override {}
    void audioReceived(uint16_t sender, std::span<const uint8_t> data) override { count(206, sender, data.size()); }
    void videoReceived(uint16_t sender, std::span<const uint8_t> data) override { count(246, sender, data.size()); }
    void inputReceived(uint16_t sender, std::span<const uint8_t> data) override { count(193, sender, data.size()); }
    void dataReceived(uint8_t type, uint16_t sender, std::span<const uint8_t> data) override {
        count(type, sender, data.size());
    }

    void printTotals() {
        std::lock_guard lock(mutex_);
        for (const auto& [key, c] : counts_)
            say("frames type=" + std::to_string(key.first) + " from=" + std::to_string(key.second) +
                " count=" + std::to_string(c.first) + " bytes=" + std::to_string(c.second));
    }

private:
    void count(int type, uint16_t sender, std::size_t bytes) {
        bool first;
        {
            std::lock_guard lock(mutex_);
            auto& c = counts_[{type, sender}];
            first = c.first++ == 0;
            c.second += bytes;
        }
        if (first)
            say("frames first type=" + std::to_string(type) + " from=" + std::to_string(sender) +
                " bytes=" + std::to_string(bytes));
    }
    std::mutex mutex_;
    std::map<std::pair<int, uint16_t>, std::pair<uint64_t, uint64_t>> counts_;
};

// A number option: the whole text must be a number within [low, high].
bool readNumber(const char* option, const char* text, double low, double high, double& out) {
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(text, &end);
    if (end == text || *end != '\0' || errno != 0 || !(v >= low && v <= high)) {
        std::fprintf(stderr, "marivolte-bot: %s wants a number from %.10g to %.10g, not \"%s\"\n", option, low, high, text);
        return false;
    }
    out = v;
    return true;
}

bool parseArgs(int argc, char** argv, Options& o) {
    if (argc < 2) {
        std::fprintf(stderr, "marivolte-bot: the connection text is missing\n");
        return false;
    }
    // The connection text comes first; an option there is a mistake, not a server name.
    if (argv[1][0] == '-') {
        std::fprintf(stderr, "marivolte-bot: unknown option %s (the connection text comes first)\n", argv[1]);
        return false;
    }
    o.commandLine = wire::utf8ToUtf16(argv[1]);
    if (checkLaunchText(o.commandLine) == LaunchFault::NoKnownKey) {
        std::fprintf(stderr, "marivolte-bot: \"%s\" is not a connection text (server=...;cname=...;csid=...;uname=...)\n",
                     argv[1]);
        return false;
    }
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (const int r = parseVideoOption(argc, argv, i, o.video); r != 0) {
            if (r < 0) return false;
            continue;
        }
        if (const int r = bot::parseAudioOption(a, i + 1 < argc ? argv[i + 1] : nullptr, o.audio); r != 0) {
            if (r < 0) return false;
            ++i;
            continue;
        }
        const bool takesValue = a == "--say" || a == "--release-after" || a == "--after-members" || a == "--stay" ||
                                a == "--keepalive-ms" || a == "--proxy-user" || a == "--proxy-password" ||
                                a == "--send" || a == "--join-timeout";
        if (!takesValue && a != "--present" && a != "--trace") {
            std::fprintf(stderr, "marivolte-bot: unknown option %s\n", a.c_str());
            return false;
        }
        if (takesValue && i + 1 >= argc) {
            std::fprintf(stderr, "marivolte-bot: %s needs a value\n", a.c_str());
            return false;
        }
        const char* v = takesValue ? argv[++i] : nullptr;
        double number = 0;
        if (a == "--present") o.present = true;
        else if (a == "--trace") setenv("MARIVOLTE_TRACE", "1", 1);
        else if (a == "--say") o.chat.push_back(wire::utf8ToUtf16(v));
        else if (a == "--release-after") {
            if (!readNumber("--release-after", v, 0, 86400, o.releaseAfter)) return false;
        } else if (a == "--after-members") {
            if (!readNumber("--after-members", v, 0, 65535, number) || number != static_cast<long>(number)) {
                if (number != static_cast<long>(number)) std::fprintf(stderr, "marivolte-bot: --after-members wants a whole number\n");
                return false;
            }
            o.afterMembers = static_cast<std::size_t>(number);
        } else if (a == "--stay") {
            if (!readNumber("--stay", v, 0, 86400 * 365, o.stay)) return false;
        } else if (a == "--join-timeout") {
            if (!readNumber("--join-timeout", v, 0, 86400, o.joinTimeout)) return false;
        } else if (a == "--keepalive-ms") {
            if (!readNumber("--keepalive-ms", v, 1, 86400000, number)) return false;
            o.keepAliveMs = static_cast<long>(number);
        } else if (a == "--proxy-user") {
            if (!o.credentials) o.credentials.emplace();
            o.credentials->user = wire::utf8ToUtf16(v);
        } else if (a == "--proxy-password") {
            if (!o.credentials) o.credentials.emplace();
            o.credentials->password = wire::utf8ToUtf16(v);
        } else if (a == "--send") {
            unsigned type = 0;
            std::size_t size = 0;
            double rate = 0;
            int used = 0;
            if (std::sscanf(v, "%u:%zu:%lf%n", &type, &size, &rate, &used) != 3 || v[used] != '\0' || type < 128 ||
                type > 255 || !(rate > 0 && rate <= 100000) || size > 16377) {
                std::fprintf(stderr, "marivolte-bot: --send wants TYPE:SIZE:RATE with TYPE 128-255, SIZE up to 16377\n");
                return false;
            }
            o.sendType = static_cast<int>(type);
            o.sendSize = size;
            o.sendRate = rate;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (marivolte::versionRequested(argc, argv, "marivolte-bot")) return 0;
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]) == "--help" || std::string_view(argv[i]) == "-h") {
            std::printf(kUsage, kVideoOptionsUsage);
            return 0;
        }
    Options o;
    if (!parseArgs(argc, argv, o)) {
        std::fprintf(stderr, kUsage, kVideoOptionsUsage);
        return kExitUsage;
    }
    std::unique_ptr<bot::BotAudio> audio;
    if (o.audio.any() && !(audio = bot::BotAudio::make(o.audio))) return kExitUsage;
    signal(SIGINT, onSignal);
    signal(SIGTERM, onSignal);
    signal(SIGPIPE, SIG_IGN);

    BotUi ui(o.credentials);
    CountingParts parts;
    ControllerParts wiring{&parts, &parts, &parts, &parts, &parts};
    if (audio) wiring.audio = audio->manager();
    int status = 0;
    uint64_t sent = 0, refused = 0;
    uint64_t videoSent = 0, videoRefused = 0;
    {
        EOController controller(&ui, wiring);
        controller.connection().setIdentity(parseCommandLine(o.commandLine));
        if (o.keepAliveMs > 0) controller.connection().setKeepAliveInterval(std::chrono::milliseconds(o.keepAliveMs));
        const auto started = std::chrono::steady_clock::now();
        const auto deadline = o.stay >= 0 ? started + std::chrono::milliseconds(static_cast<long>(o.stay * 1000))
                                          : std::chrono::steady_clock::time_point::max();
        if (audio) audio->setSender(&controller);
        controller.startSession();

        BotVideoSender video(controller, o.video.preset);
        std::atomic<bool> sending{false};
        std::thread sender;
        // The join must be answered (accepted or refused) within the join time-out.
        const auto joinDeadline = o.joinTimeout > 0
                                      ? started + std::chrono::milliseconds(static_cast<long>(o.joinTimeout * 1000))
                                      : std::chrono::steady_clock::time_point::max();
        bool answered = ui.waitJoined(0, std::min(deadline, joinDeadline)) || ui.endStatus() != 0 || gSignalled;
        if (!answered && std::chrono::steady_clock::now() >= joinDeadline && !ui.joined()) {
            say("join unanswered after=" + std::to_string(static_cast<long>(o.joinTimeout)));
            controller.stopSession();
            return kExitUnanswered;
        }
        if (answered && ui.waitJoined(o.afterMembers, deadline)) {
            for (const auto& line : o.chat) controller.sendChat(line);
            if (o.present) controller.requestDesktopSharing();
            if (o.video.send) video.start();
            if (audio && audio->sends()) controller.toggleSendAudio();
            if (o.sendType >= 0) {
                sending = true;
                sender = std::thread([&] {
                    std::vector<uint8_t> data(o.sendSize);
                    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
                    const auto period = std::chrono::duration<double>(1.0 / o.sendRate);
                    auto next = std::chrono::steady_clock::now();
                    while (sending) {
                        if (controller.sendTypedData(static_cast<uint8_t>(o.sendType), 0, data)) ++sent;
                        else ++refused;
                        next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(period);
                        std::this_thread::sleep_until(next);
                    }
                });
            }
            bool released = o.releaseAfter < 0;
            while (ui.waitUntil(std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(100)))) {
                if (std::chrono::steady_clock::now() >= deadline) break;
                if (!released) {
                    if (auto granted = ui.grantedAt();
                        granted && std::chrono::steady_clock::now() - *granted >=
                                       std::chrono::milliseconds(static_cast<long>(o.releaseAfter * 1000))) {
                        controller.endDesktopSharing();
                        released = true;
                    }
                }
            }
        }
        sending = false;
        if (sender.joinable()) sender.join();
        video.stop();
        videoSent = video.sent();
        videoRefused = video.refused();
        status = ui.endStatus();
        controller.stopSession();
        if (audio) audio->setSender(nullptr);
    }
    parts.printTotals();
    if (o.sendType >= 0)
        say("sent type=" + std::to_string(o.sendType) + " count=" + std::to_string(sent) +
            " refused=" + std::to_string(refused));
    if (o.video.send)
        say("sent type=246 count=" + std::to_string(videoSent) + " refused=" + std::to_string(videoRefused));
    if (status == 0) say("left");
    return status;
}
