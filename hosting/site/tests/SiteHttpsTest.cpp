// The meeting web site over HTTPS, checked with curl as the client: the pages and a Secure
// session cookie on the HTTPS port, plain HTTP redirected there, the meeting link in its
// tls:// form with the relay's pin; and, without HTTPS, the administration pages refused to
// other machines over plain HTTP while this machine still gets them. The certificate is
// made with openssl for the test.
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <arpa/inet.h>

#include <cstring>

#include "hosting/testsupport/ServiceTestSupport.h"

namespace hostingtest {
namespace {

// The database port handed to the installer as --db-port: the environment variable's value when it
// is set and non-empty, otherwise 7781.
std::string databasePort() {
    const char* p = std::getenv("MARIVOLTE_DB_PORT");
    return p && *p ? p : "7781";
}

// Runs a command line through the shell; its standard output.
std::string shell(const std::string& command) {
    std::string out;
    FILE* f = popen(command.c_str(), "r");
    // When the pipe cannot be opened the result is empty, so the callers' status checks on
    // substr(0, 12) fail instead of crashing.
    if (!f) return out;
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    pclose(f);
    return out;
}

// The first IPv4 address of this machine that is not loopback, if any.
std::string otherAddress() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return {};
    std::string found;
    // The loop also tests found.empty(), so it stops at the first address that qualifies.
    for (ifaddrs* a = list; a && found.empty(); a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
        auto* in = reinterpret_cast<sockaddr_in*>(a->ifa_addr);
        if ((ntohl(in->sin_addr.s_addr) >> 24) == 127) continue;
        char text[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
        found = text;
    }
    // Frees the list only after the address has been copied into found as text.
    freeifaddrs(list);
    return found;
}

// Passed to the installer as --relay-tls-pin; the HTTPS test expects it back verbatim in the
// meeting link and the pin element, and percent-encoded in the URL form, where each colon shows as
// %3A.
const char* kPin = "0A:1B:2C:3D:4E:5F:60:71:82:93:A4:B5:C6:D7:E8:F9:0A:1B:2C:3D:4E:5F:60:71:82:93:A4:B5:C6:D7:E8:F9";

class SiteHttpsTest : public ::testing::Test {
protected:
    // Makes a certificate, installs the site into the temporary folder, then starts the service
    // wrapper and waits until it listens. A failed ASSERT here only returns from this method, so
    // each test checks HasFatalFailure right after calling it.
    void start(bool https, const std::string& address) {
        ASSERT_FALSE(dir_.path.empty());
        // Both ports are chosen before installing, because the wrapper is started later with no
        // port arguments of its own.
        httpPort_ = freePort();
        httpsPort_ = freePort();
        const fs::path out = dir_.path / "openssl.out";
        ASSERT_EQ(runToEnd({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                            "-days", "2", "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1",
                            "-keyout", (dir_.path / "site.key").string(), "-out", (dir_.path / "site.crt").string()},
                           {}, out),
                  0)
            << readFile(out);
        std::vector<std::string> install = {JAVA_PROGRAM, "-cp", std::string(SITE_JAR) + ":" + JDBC_JAR,
                                            "com.quorventis.wps.Install", "--home", dir_.path.string(),
                                            "--admin-password", "s3cret admin", "--http-address", address,
                                            "--http-port", std::to_string(httpPort_), "--relay", "127.0.0.1:7780",
                                            "--relay-tls", "relay.example:7443", "--relay-tls-pin", kPin,
                                            "--db-port", databasePort(), "--db-password", "site-test-password"};
        // HTTPS options are added only when asked for; the administration test runs without them,
        // so the site serves plain HTTP only.
        if (https) {
            for (const std::string& a : {std::string("--https-port"), std::to_string(httpsPort_),
                                         std::string("--https-certificate"), std::string("site.crt"),
                                         std::string("--https-key"), std::string("site.key")})
                install.push_back(a);
        }
        ASSERT_EQ(runToEnd(install, {}, dir_.path / "install.out"), 0) << readFile(dir_.path / "install.out");
        site_ = std::make_unique<Program>(
            std::vector<std::string>{JAVA_PROGRAM, "-cp", std::string(SITE_JAR) + ":" + JDBC_JAR,
                                     "com.quorventis.wps.ServiceWrapper"},
            dir_.path, std::vector<std::string>{}, dir_.path / "site.out");
        // The port to wait for last: the HTTPS port when it is set up, otherwise the HTTP port
        // itself.
        const uint16_t last = https ? httpsPort_ : httpPort_;
        // Also stops waiting if the wrapper exits, so a failed start does not cost the full 60
        // seconds; the next assertion then prints the wrapper's output.
        ASSERT_TRUE(waitFor([&] { return (portAnswers(httpPort_) && portAnswers(last)) || !site_->running(); }, 60s));
        ASSERT_TRUE(portAnswers(last)) << site_->output();
    }
    // SIGTERM followed by wait lets the wrapper shut down by itself; otherwise the Program
    // destructor would SIGKILL it. The conference is deleted only if a test set conference_, and
    // the tool's exit code is ignored.
    void TearDown() override {
        if (site_) {
            kill(site_->pid(), SIGTERM);
            site_->wait();
        }
        if (!conference_.empty())
            runToEnd({JAVA_PROGRAM, "-cp", std::string(SITE_JAR) + ":" + JDBC_JAR, "com.quorventis.wps.ConferenceTool",
                      "delete", conference_},
                     {}, dir_.path / "cleanup.out", dir_.path);
    }
    // curl against the site, trusting only the test's certificate; headers and body.
    std::string curl(const std::string& args) {
        // -i puts the status line and headers ahead of the body, which is what the tests match
        // against; --max-time 20 bounds each request.
        return shell("curl -s -i --max-time 20 --cacert " + (dir_.path / "site.crt").string() + " " + args);
    }

    // An empty path means mkdtemp failed, which start asserts against before anything else runs.
    TempFolder dir_{"site-https"};
    uint16_t httpPort_ = 0, httpsPort_ = 0;
    std::unique_ptr<Program> site_;
    // Empty until a test creates a conference; TearDown deletes it by this name.
    std::string conference_;
};

TEST_F(SiteHttpsTest, PagesOverHttpsPlainHttpRedirectedAndTheTlsLink) {
    start(true, "127.0.0.1");
    if (HasFatalFailure()) return;
    const std::string secure = "https://localhost:" + std::to_string(httpsPort_);
    const std::string login = curl(secure + "/");
    // The first 12 characters of curl -i output are the protocol and the status, for example
    // "HTTP/1.1 200".
    EXPECT_EQ(login.substr(0, 12), "HTTP/1.1 200") << login.substr(0, 400);
    // The session cookie set on the login page must carry Secure, because it was sent over HTTPS.
    EXPECT_NE(login.find("; HttpOnly; SameSite=Lax; Secure"), std::string::npos) << login.substr(0, 600);
    EXPECT_NE(login.find("id=\"login\""), std::string::npos);

    const std::string plain = "http://127.0.0.1:" + std::to_string(httpPort_);
    // GET requests are expected to get 301 and the POST to get 308, which keeps the method and
    // body. The target keeps the path and query as sent. The last case takes the host from the
    // Host header and replaces its port with the HTTPS port, so 8080 becomes httpsPort_.
    struct Case {
        std::string args, status, location;
    } cases[] = {
        {plain + "/", "301", "https://127.0.0.1:" + std::to_string(httpsPort_) + "/"},
        {plain + "/conference/edit?name=a%20b", "301", "https://127.0.0.1:" + std::to_string(httpsPort_) + "/conference/edit?name=a%20b"},
        {"-X POST -d password=x " + plain + "/login", "308", "https://127.0.0.1:" + std::to_string(httpsPort_) + "/login"},
        {"-H 'Host: meet.example.org:8080' " + plain + "/meet/x", "301", "https://meet.example.org:" + std::to_string(httpsPort_) + "/meet/x"},
    };
    for (const auto& c : cases) {
        const std::string reply = curl(c.args);
        EXPECT_EQ(reply.substr(0, 12), "HTTP/1.1 " + c.status) << c.args << "\n" << reply.substr(0, 400);
        EXPECT_NE(reply.find("Location: " + c.location + "\r\n"), std::string::npos) << c.args << "\n" << reply.substr(0, 400);
        // A lowercase copy, so that a Set-Cookie header is caught whatever its case.
        std::string lower = reply;
        for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        EXPECT_EQ(lower.find("set-cookie"), std::string::npos) << reply.substr(0, 400);  // nothing of the session in clear
    }

    // The meeting page hands out the tls:// form with the relay's pin.
    conference_ = "https-test-" + std::to_string(getpid());
    // Creates the conference with the command-line tool, run in the site's folder, with viewer
    // password vv.
    ASSERT_EQ(runToEnd({JAVA_PROGRAM, "-cp", std::string(SITE_JAR) + ":" + JDBC_JAR, "com.quorventis.wps.ConferenceTool",
                        "put", conference_, "--viewer-password", "vv", "--presenter-password", "pp"},
                       {}, dir_.path / "put.out", dir_.path),
              0)
        << readFile(dir_.path / "put.out");
    const std::string jar = (dir_.path / "cookies").string();
    const std::string page = curl("-c " + jar + " " + secure + "/meet/" + conference_);
    // The join form carries a token. It is cut from after value=" up to the next quote, so
    // value="abc" gives abc, and it is posted back with the cookies saved from the same page (-c,
    // then -b).
    const std::size_t at = page.find("name=\"token\" value=\"");
    ASSERT_NE(at, std::string::npos) << page;
    const std::size_t from = at + std::strlen("name=\"token\" value=\"");
    const std::string token = page.substr(from, page.find('"', from) - from);
    const std::string joined = curl("-b " + jar + " --data-urlencode uname=Zoe --data-urlencode role=viewer "
                                    "--data-urlencode token=" + token + " " + secure + "/meet/" + conference_);
    EXPECT_EQ(joined.substr(0, 12), "HTTP/1.1 200") << joined;
    EXPECT_NE(joined.find("server=tls%3A%2F%2Frelay.example%3A7443&amp;cname=" + conference_), std::string::npos) << joined;
    EXPECT_NE(joined.find(std::string("&amp;tlspin=") + "0A%3A1B%3A2C"), std::string::npos) << joined;
    // The plain form joins its fields with semicolons, carries the viewer password vv as csid, and
    // ends with the pin unencoded.
    EXPECT_NE(joined.find(std::string("server=tls://relay.example:7443;cname=") + conference_ + ";csid=vv;uname=Zoe;tlspin=" + kPin),
              std::string::npos)
        << joined;
    EXPECT_NE(joined.find(std::string("<code id=\"pin\">") + kPin + "</code>"), std::string::npos) << joined;
}

TEST_F(SiteHttpsTest, WithoutHttpsTheAdministrationAnswersThisMachineOnly) {
    // Requests sent to this machine's own non-loopback address come from that address rather than
    // from loopback, which lets one machine act as the other machine.
    const std::string other = otherAddress();
    if (other.empty()) GTEST_SKIP() << "no address but loopback";
    // Binds every address so that the site also answers on the other address; no HTTPS port is
    // configured.
    start(false, "0.0.0.0");
    if (HasFatalFailure()) return;
    struct Case {
        std::string host, path, status;
    } cases[] = {
        {"127.0.0.1", "/", "200"},
        {other, "/", "403"},
        {other, "/conference/new", "403"},
        {other, "/meet/no-such-conference", "404"},  // meeting pages stay open to everyone
    };
    for (const auto& c : cases) {
        const std::string reply = curl("http://" + c.host + ":" + std::to_string(httpPort_) + c.path);
        EXPECT_EQ(reply.substr(0, 12), "HTTP/1.1 " + c.status) << c.host << c.path << "\n" << reply.substr(0, 400);
        // The refusal text is checked only for 403 replies; the 404 case shows that meeting pages
        // are not refused.
        if (c.status == "403") {
            EXPECT_NE(reply.find("not served over plain HTTP to other machines"), std::string::npos) << reply;
        }
    }
}

}  // namespace
}  // namespace hostingtest
