// Client sessions over TLS to the real relay: a TLS member and a plain member in one
// conference with what an observer on the TLS path can read; the bot refusing every
// certificate it must refuse (and joining with the right pin); TLS inside a tinyproxy
// CONNECT tunnel with Basic authentication; system-proxy mode over HTTPS.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "client/session/TlsChannel.h"
#include "client/session/tests/e2e/Participant.h"
#include "client/session/tests/e2e/TapForwarder.h"
#include "relay/tests/RelayHarness.h"
#include "tests/support/ProcessFolder.h"
#include "tests/support/TestCertificates.h"

using namespace sessiontest;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const fs::path& folder() { return xtest::processFolder("session-tls-test"); }

// The certificates of these tests: a private CA that the test's "system store" trusts
// (SSL_CERT_FILE), and the relay certificates made with it or on their own.
struct Pki {
    testcerts::Issued ca = testcerts::makeCa(folder());
    testcerts::Issued good = testcerts::makeLocalhost(folder(), ca);
    testcerts::Issued expired = testcerts::issue(folder(), "expired", [] {
        testcerts::Request r;
        r.dnsNames = {"localhost"};
        r.notBeforeDays = -30;
        r.notAfterDays = -1;
        return r;
    }(), &ca);
    testcerts::Issued otherName = testcerts::issue(folder(), "other", [] {
        testcerts::Request r;
        r.dnsNames = {"relay.example.org"};
        return r;
    }(), &ca);
    testcerts::Issued selfSigned = testcerts::issue(folder(), "self", [] {
        testcerts::Request r;
        r.dnsNames = {"localhost"};
        return r;
    }());
};

const Pki& pki() {
    static Pki p;
    return p;
}

std::string pinOf(const testcerts::Issued& c) {
    return session::fingerprintText(*session::fingerprintOfPemFile(c.certFile.string()));
}

// A relay with a TLS port using `cert`.
struct TlsRelay {
    uint16_t tlsPort = relaytest::freePort();
    std::unique_ptr<relaytest::RelayProcess> relay;
    explicit TlsRelay(const testcerts::Issued& cert) {
        relaytest::RelayProcess::Options o;
        o.extraServerCfg = "<tlsPort>" + std::to_string(tlsPort) + "</tlsPort>\n<tlsCertificate>" + cert.certFile.string() +
                           "</tlsCertificate>\n<tlsKey>" + cert.keyFile.string() + "</tlsKey>\n";
        relay = std::make_unique<relaytest::RelayProcess>(o);
    }
    uint16_t port() const { return relay->port(); }
};

std::string utf16le(const std::string& ascii) {
    std::string out;
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

// The test process's own trust store, as the system's for the client code under test.
struct TrustStore {
    TrustStore() { setenv("SSL_CERT_FILE", pki().ca.certFile.c_str(), 1); }
    ~TrustStore() { unsetenv("SSL_CERT_FILE"); }
};

// tinyproxy on a free loopback port, asking for Basic credentials, allowed to CONNECT to
// `connectPort` only.
class TinyProxy {
public:
    TinyProxy(uint16_t connectPort, const std::string& user, const std::string& password) {
        char tmpl[] = "/tmp/sessiontlsproxy-XXXXXX";
        dir_ = mkdtemp(tmpl);
        port_ = relaytest::freePort();
        std::ofstream(dir_ / "tinyproxy.conf") << "Port " << port_ << "\nListen 127.0.0.1\nTimeout 600\n"
                                                << "MaxClients 100\nConnectPort " << connectPort << "\nLogLevel Info\n"
                                                << "BasicAuth " << user << " " << password << "\n";
        pid_ = fork();
        if (pid_ == 0) {
            const int log = open((dir_ / "tinyproxy.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(log, 1);
            dup2(log, 2);
            execlp("tinyproxy", "tinyproxy", "-d", "-c", (dir_ / "tinyproxy.conf").c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~TinyProxy() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    bool waitListening() {
        for (int i = 0; i < 250; ++i) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return false;
            }
            if (log().find("Accepting connections") != std::string::npos) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::string log() const {
        std::ifstream f(dir_ / "tinyproxy.log");
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }

private:
    fs::path dir_;
    uint16_t port_ = 0;
    pid_t pid_ = -1;
};

// The system's proxy for http and https URLs, as libproxy reads it from the environment.
struct ProxyEnvironment {
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    explicit ProxyEnvironment(const std::string& url) {
        for (const char* n : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "no_proxy", "NO_PROXY",
                              "all_proxy", "ALL_PROXY"}) {
            const char* old = std::getenv(n);
            saved.emplace_back(n, old ? std::optional<std::string>(old) : std::nullopt);
            unsetenv(n);
        }
        setenv("http_proxy", url.c_str(), 1);
        setenv("https_proxy", url.c_str(), 1);
    }
    ~ProxyEnvironment() {
        for (const auto& [n, v] : saved) {
            if (v) setenv(n.c_str(), v->c_str(), 1);
            else unsetenv(n.c_str());
        }
    }
};

void setServer(Participant& p, const std::string& server, const std::string& tlspin = {}) {
    session::LaunchSettings s = p.controller.connection().identity();
    s.server = wire::widen(server);
    s.tlspin = wire::widen(tlspin);
    p.controller.connection().setIdentity(s);
}

// Chat and binary frames both ways between a member over TLS and one over plain links.
void converse(Participant& secure, uint16_t secureNumber, Participant& plain, uint16_t plainNumber,
              const std::string& secureLine, const std::string& plainLine) {
    secure.controller.sendChat(wire::widen(secureLine));
    plain.controller.sendChat(wire::widen(plainLine));
    EXPECT_TRUE(plain.ui.waitFor("chat " + std::string("Annika Secure") + ": " + secureLine)) << plain.ui.dump();
    EXPECT_TRUE(secure.ui.waitFor("chat Bob Plain: " + plainLine)) << secure.ui.dump();
    secure.sendFrames(206, 20, 134);
    plain.sendFrames(211, 20, 8000);
    EXPECT_TRUE(plain.parts.waitFrames(206, secureNumber, 20));
    EXPECT_TRUE(secure.parts.waitFrames(211, plainNumber, 20));
    EXPECT_TRUE(secure.parts.intact());
    EXPECT_TRUE(plain.parts.intact());
}

}  // namespace

// What crosses the path: the TLS member's links carry nothing readable, while the same
// check on the plain member's links finds the texts (so the check itself can see them).
TEST(TlsSession, ATlsAndAPlainMemberConverseAndTheTlsPathShowsNoText) {
    TrustStore store;
    TlsRelay tls(pki().good);
    ASSERT_TRUE(tls.relay->waitListening()) << tls.relay->out();
    const std::string name = relaytest::uniqueName("tlsmix");
    const std::string password = "Sesame-7391";
    relaytest::putConference({name, "Secure talk", "", password, password + "p"});
    TapForwarder secureTap(tls.tlsPort);
    TapForwarder plainTap(tls.port());

    Participant ann(0, wire::widen(name), wire::widen(password), u"Annika Secure");
    setServer(ann, "tls://localhost:" + std::to_string(secureTap.port()));
    ann.controller.connection().setProxy(u"", 0);
    ann.start();
    ASSERT_TRUE(ann.ui.waitFor("joined viewer Secure talk - Marivolte Meeting")) << ann.ui.dump();
    Participant bob(0, wire::widen(name), wire::widen(password), u"Bob Plain");
    setServer(bob, "127.0.0.1:" + std::to_string(plainTap.port()));
    bob.controller.connection().setProxy(u"", 0);
    bob.start();
    ASSERT_TRUE(bob.ui.waitFor("members 1:Annika Secure 2:Bob Plain")) << bob.ui.dump();
    ASSERT_TRUE(ann.ui.waitFor("added 2:Bob Plain")) << ann.ui.dump();
    converse(ann, 1, bob, 2, "whisper 4711", "shout 0815");
    ann.controller.stopSession();
    bob.controller.stopSession();

    const std::string secureBytes = secureTap.captured();
    const std::string plainBytes = plainTap.captured();
    ASSERT_GT(secureBytes.size(), 20u * 134);  // the conversation went through the tap
    for (const std::string& text : {name, password, std::string("Annika Secure"), std::string("Bob Plain"),
                                    std::string("whisper 4711"), std::string("shout 0815")}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(secureBytes.find(text), std::string::npos);
        EXPECT_EQ(secureBytes.find(utf16le(text)), std::string::npos);
    }
    // The same observer on the plain links reads the conference name, the password, the
    // names and both chat lines.
    EXPECT_NE(plainBytes.find(name), std::string::npos);
    EXPECT_NE(plainBytes.find(utf16le(password)), std::string::npos);
    EXPECT_NE(plainBytes.find(utf16le("Annika Secure")), std::string::npos);
    EXPECT_NE(plainBytes.find(utf16le("whisper 4711")), std::string::npos);
    EXPECT_NE(plainBytes.find(utf16le("shout 0815")), std::string::npos);
}

namespace {

// Runs the bot; returns its exit status and standard output.
std::pair<int, std::string> runBot(const std::string& args) {
    const std::string command = "MARIVOLTE_LINK_SILENCE_MS=3000 " + std::string(BOT_PROGRAM) + " " + args;
    FILE* out = popen(command.c_str(), "r");
    std::string text;
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, out)) > 0) text.append(buf, n);
    const int status = pclose(out);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

}  // namespace

// Every certificate the client must not accept is refused with its own message and reason,
// and the relay never sees a link; the right pin gets a self-signed relay's member in.
TEST(TlsSession, TheBotRefusesCertificatesItMustNotTrust) {
    TrustStore store;
    const std::string name = relaytest::uniqueName("tlsrefuse");
    relaytest::putConference({name, "Refusals", "", "view", "pres"});
    const std::string untrusted = "The server's certificate is not trusted.";
    const std::string pinMismatch = "The server's certificate does not match the pinned fingerprint.";
    struct Case {
        const char* what;
        const testcerts::Issued* cert;
        std::string pin;
        int status;
        std::string line;  // the start of the bot's line
    } cases[] = {
        {"wrong pin", &pki().good, pinOf(pki().selfSigned), 4,
         "link failed text=" + pinMismatch + " | localhost:PORT: the certificate's SHA-256 fingerprint is " + pinOf(pki().good)},
        {"expired", &pki().expired, "", 4, "link failed text=" + untrusted + " | localhost:PORT: certificate has expired"},
        {"wrong host name", &pki().otherName, "", 4, "link failed text=" + untrusted + " | localhost:PORT: hostname mismatch"},
        {"unknown to the store, no pin", &pki().selfSigned, "", 4,
         "link failed text=" + untrusted + " | localhost:PORT: self-signed certificate"},
        {"unknown to the store, pinned", &pki().selfSigned, pinOf(pki().selfSigned), 0, "joined role=viewer topic=Refusals"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TlsRelay tls(*c.cert);
        ASSERT_TRUE(tls.relay->waitListening()) << tls.relay->out();
        std::string args = "'server=tls://localhost:" + std::to_string(tls.tlsPort) + ";cname=" + name +
                           ";csid=view;uname=Carol";
        // Lower case and without colons: the pin's spelling does not matter.
        std::string pin = c.pin;
        std::erase(pin, ':');
        for (char& ch : pin) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        if (!pin.empty()) args += ";tlspin=" + pin;
        const auto [status, out] = runBot(args + "' --stay 1");
        std::string line = c.line;
        if (const auto at = line.find("PORT"); at != std::string::npos) line.replace(at, 4, std::to_string(tls.tlsPort));
        EXPECT_EQ(status, c.status) << out;
        EXPECT_NE(out.find(line), std::string::npos) << out;
        if (c.status != 0) {
            EXPECT_EQ(out.find("joined"), std::string::npos) << out;
            EXPECT_EQ(count(tls.relay->out(), "create DownLinkHandler"), 0) << tls.relay->out();
        }
    }
}

struct TlsProxySession : ::testing::Test {
    TrustStore store;
    TlsRelay tls{pki().good};
    std::unique_ptr<TinyProxy> proxy;

    void SetUp() override {
        if (system("command -v tinyproxy >/dev/null 2>&1") != 0) GTEST_SKIP() << "tinyproxy is not installed";
        ASSERT_TRUE(tls.relay->waitListening()) << tls.relay->out();
        proxy = std::make_unique<TinyProxy>(tls.tlsPort, "user", "secret");
        ASSERT_TRUE(proxy->waitListening()) << proxy->log();
    }
    // A fresh conference each time, so the members are numbers 1 and 2.
    std::string freshConference() {
        const std::string name = relaytest::uniqueName("tlsproxy");
        relaytest::putConference({name, "Proxied TLS", "", "view", "pres"});
        return name;
    }
    void joinAndConverse(const std::u16string& connection, const std::string& tlspin = {}) {
        const std::string name = freshConference();
        ProxyEnvironment env(proxy->url());
        Participant ann(0, wire::widen(name), u"pres", u"Annika Secure", connection);
        setServer(ann, "tls://localhost:" + std::to_string(tls.tlsPort), tlspin);
        ann.ui.credentials = session::ProxyCredentials{u"user", u"secret"};
        ann.start();
        ASSERT_TRUE(ann.ui.waitFor("joined presenter Proxied TLS - Marivolte Meeting", 20s)) << ann.ui.dump();
        EXPECT_EQ(ann.ui.lines().front(), "credentials realm=\"Tinyproxy\"");
        Participant bob(tls.port(), wire::widen(name), u"view", u"Bob Plain");
        bob.controller.connection().setProxy(u"", 0);
        bob.start();
        ASSERT_TRUE(ann.ui.waitFor("added 2:Bob Plain")) << ann.ui.dump();
        converse(ann, 1, bob, 2, "via the tunnel", "straight in");
        ann.controller.stopSession();
        bob.controller.stopSession();
    }
};

TEST_F(TlsProxySession, DirectModeRunsTlsInsideTheConnectTunnel) {
    joinAndConverse(u"direct");
    const std::string log = proxy->log();
    // The refused CONNECT, then the downlink's and the uplink's, all to the TLS port.
    EXPECT_EQ(count(log, "): CONNECT localhost:" + std::to_string(tls.tlsPort)), 3) << log;
}

TEST_F(TlsProxySession, SystemProxyModeSpeaksHttpsVerifiedOrPinned) {
    joinAndConverse(u"proxy");
    EXPECT_GE(count(proxy->log(), "): CONNECT localhost:" + std::to_string(tls.tlsPort)), 3) << proxy->log();
    EXPECT_EQ(count(proxy->log(), "GET http://"), 0) << proxy->log();
    // Pinned to the relay's certificate it joins as well; pinned to another it is refused.
    joinAndConverse(u"proxy", pinOf(pki().good));
    ProxyEnvironment env(proxy->url());
    Participant eve(0, wire::widen(freshConference()), u"view", u"Eve", u"proxy");
    setServer(eve, "tls://localhost:" + std::to_string(tls.tlsPort), pinOf(pki().selfSigned));
    eve.ui.credentials = session::ProxyCredentials{u"user", u"secret"};
    eve.start();
    ASSERT_TRUE(eve.ui.waitFor("ended", 20s)) << eve.ui.dump();
    bool refused = false;
    for (const auto& l : eve.ui.lines())
        refused = refused || l.starts_with("box Connection Failed: The server's certificate does not match the pinned "
                                           "fingerprint.\nlocalhost:" + std::to_string(tls.tlsPort));
    EXPECT_TRUE(refused) << eve.ui.dump();
    EXPECT_FALSE(eve.ui.has("joined viewer Proxied TLS - Marivolte Meeting"));
}
