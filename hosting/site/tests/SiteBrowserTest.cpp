// The meeting web site as people meet it, in headless Chromium: the administrator logs in,
// creates a conference with a Chinese topic, sees it listed, opens its meeting page and gets
// the launch link; the relay then admits a participant with the link's values. Wrong
// passwords, forged forms, semicolons and markup in texts are refused or shown as text. The
// site runs on the real JVM against the real conference database.
#include <gtest/gtest.h>

#include "hosting/testsupport/Chromium.h"
#include "hosting/testsupport/ServiceTestSupport.h"

namespace hostingtest {
namespace {

// The test database server's port; an empty variable counts as unset.
std::string databasePort() {
    const char* p = std::getenv("MARIVOLTE_DB_PORT");
    return p && *p ? p : "7781";
}

// Decodes %XX escapes byte by byte, so multi-byte UTF-8 comes back whole. A '+' stays '+', since
// the link writes a plus as %2B.
std::string percentDecode(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// The raw (still percent-encoded) value of KEY in a link's query.
std::string rawParam(const std::string& link, const std::string& key) {
    // Wrapping the query in '&' lets the first and last keys match like the others, and stops a
    // key from matching the end of a longer one. For "j?a=1&b=2" and key "b", rest is "&a=1&b=2&",
    // the match is at 4, at becomes 7, and the value is "2".
    size_t q = link.find('?');
    if (q == std::string::npos) return {};
    std::string rest = "&" + link.substr(q + 1) + "&";
    size_t at = rest.find("&" + key + "=");
    if (at == std::string::npos) return {};
    at += key.size() + 2;
    return rest.substr(at, rest.find('&', at) - at);
}

// The site installed into a private folder and running on the real JVM.
class SiteFixture : public ::testing::Test {
protected:
    void SetUp() override { startSite(); }
    // An ASSERT in this void function returns only from it, so callers that go on afterwards must
    // check HasFatalFailure.
    void startSite() {
        ASSERT_FALSE(dir_.path.empty());
        // Both ports are chosen before installing because the installer writes them into the
        // site's settings. Only the test that starts a relay uses the relay port.
        httpPort_ = freePort();
        relayPort_ = freePort();
        base_ = "http://127.0.0.1:" + std::to_string(httpPort_);
        fs::path out = dir_.path / "install.out";
        int rc = runToEnd({JAVA_PROGRAM, "-cp", std::string(SITE_JAR) + ":" + JDBC_JAR, "com.quorventis.wps.Install",
                           "--home", dir_.path.string(), "--admin-password", kAdminPassword, "--http-address",
                           "127.0.0.1", "--http-port", std::to_string(httpPort_), "--relay",
                           "127.0.0.1:" + std::to_string(relayPort_), "--db-port", databasePort(),
                           // One password for every test: tests running side by side install the same user.
                           "--db-password", "site-test-password"},
                          {}, out);
        // On failure, the installer's output is shown.
        ASSERT_EQ(rc, 0) << readFile(out);
        site_ = std::make_unique<Program>(
            std::vector<std::string>{JAVA_PROGRAM, "-cp", std::string(SITE_JAR) + ":" + JDBC_JAR,
                                     "com.quorventis.wps.ServiceWrapper"},
            dir_.path, std::vector<std::string>{}, dir_.path / "site.out");
        // The wait stops early if the site process ends, and the next assertion then shows the
        // site's output instead of waiting the full minute.
        ASSERT_TRUE(waitFor([&] { return portAnswers(httpPort_) || !site_->running(); }, 60s));
        ASSERT_TRUE(portAnswers(httpPort_)) << site_->output();
    }
    // Every recorded name is deleted from the shared database with the conference tool, including
    // names that were renamed or refused. The tool's result is ignored.
    void TearDown() override {
        if (site_) {
            // SIGTERM lets the site shut down by itself before wait reaps it.
            kill(site_->pid(), SIGTERM);
            site_->wait();
        }
        for (const auto& name : created_) {
            fs::path out = dir_.path / "cleanup.out";
            runToEnd({JAVA_PROGRAM, "-cp", std::string(SITE_JAR) + ":" + JDBC_JAR, "com.quorventis.wps.ConferenceTool",
                      "delete", name}, {}, out, dir_.path);
        }
    }

    static constexpr const char* kAdminPassword = "s3cret admin";
    TempFolder dir_{"site"};
    uint16_t httpPort_ = 0, relayPort_ = 0;
    std::string base_;
    std::unique_ptr<Program> site_;
    // Names include the test process's pid, so tests running at once against one database do not
    // collide.
    std::vector<std::string> created_;
};

class SiteBrowserTest : public SiteFixture {
protected:
    void SetUp() override {
        startSite();
        // Needed because an assertion failing inside startSite returns only from startSite.
        if (HasFatalFailure()) return;
        browser_ = std::make_unique<Chromium>(dir_.path / "browser");
        ASSERT_TRUE(browser_->ready()) << browser_->log();
    }
    void TearDown() override {
        // The browser is ended before SiteFixture stops the site.
        browser_.reset();
        SiteFixture::TearDown();
    }
    void logIn() {
        ASSERT_TRUE(browser_->navigate(base_ + "/"));
        ASSERT_TRUE(browser_->submit("login", {{"password", kAdminPassword}}));
        // This heading appears only after a successful login, which proves the login took.
        ASSERT_EQ(browser_->eval("document.querySelector('h1').textContent"), "Conferences");
    }
    void createConference(const std::string& name, const std::string& topic, const std::string& viewer,
                          const std::string& presenter) {
        // The name is recorded before the form is sent, so a failing creation is still cleaned up.
        created_.push_back(name);
        ASSERT_TRUE(browser_->navigate(base_ + "/conference/new"));
        ASSERT_TRUE(browser_->submit("conference", {{"name", name}, {"topic", topic}, {"homepage", "https://example.com/周会"},
                                                    {"viewer", viewer}, {"presenter", presenter}}));
    }
    std::string text(const std::string& selector) {
        return browser_->eval("document.querySelector(" + jsonQuote(selector) + ").innerText").value_or("<none>");
    }

    std::unique_ptr<Chromium> browser_;
};

TEST_F(SiteBrowserTest, ConferenceCreatedListedAndJoinedThroughItsLink) {
    const std::string suffix = std::to_string(getpid());
    const std::string name = "周会 review " + suffix;
    const std::string topic = "每周例会 <b>weekly</b> & more";
    logIn();
    // The viewer password holds a plus, a space and a slash, all of which the link must escape.
    createConference(name, topic, "v+1 /x", "p&2");
    ASSERT_EQ(browser_->eval("document.querySelector('h1').textContent"), "Conferences") << text("main");
    // Listed, and the markup in the topic shows as text.
    EXPECT_NE(text("#conferences").find(name), std::string::npos);
    EXPECT_NE(text("#conferences").find(topic), std::string::npos) << text("#conferences");
    // The absence of any b element in the list proves the topic's markup was shown as text, not
    // parsed.
    EXPECT_EQ(browser_->eval("document.querySelectorAll('#conferences b').length"), "0");

    // Clicks the meeting link in the row whose name cell equals name exactly, since other tests'
    // conferences may share the list.
    ASSERT_TRUE(browser_->eval("(() => { [...document.querySelectorAll('#conferences a')].find(a => a.textContent === "
                               "'Meeting page' && a.closest('tr').querySelector('.name').textContent === " +
                               jsonQuote(name) + ").click(); return 1; })()"));
    // The path check makes the wait end on the new page rather than on the list, which is also
    // complete.
    ASSERT_TRUE(waitFor([&] { return browser_->eval("document.readyState === 'complete' && location.pathname.startsWith('/meet/')") == "true"; }));
    // The path holds the name percent-encoded, with spaces as %20.
    EXPECT_EQ(browser_->eval("location.pathname"), "/meet/%E5%91%A8%E4%BC%9A%20review%20" + suffix);
    EXPECT_EQ(text("#topic"), topic);
    // The name holds a quote and an ampersand, which both the link and the command must escape.
    ASSERT_TRUE(browser_->submit("join-form", {{"uname", "张三 O'Neil&Co"}, {"role-viewer", "x"}}));

    auto link = browser_->eval("document.getElementById('join').getAttribute('href')");
    ASSERT_TRUE(link) << text("main");
    EXPECT_EQ(link->rfind("marivolte://join?server=", 0), 0u) << *link;
    // The raw value shows the colon escaped as %3A.
    EXPECT_EQ(rawParam(*link, "server"), "127.0.0.1%3A" + std::to_string(relayPort_));
    EXPECT_EQ(rawParam(*link, "cname"), "%E5%91%A8%E4%BC%9A%20review%20" + suffix);
    // The plus becomes %2B and the space %20; a bare + would read back as a space under form
    // decoding.
    EXPECT_EQ(rawParam(*link, "csid"), "v%2B1%20%2Fx");
    EXPECT_EQ(rawParam(*link, "uname"), "%E5%BC%A0%E4%B8%89%20O%27Neil%26Co");
    // The command puts all values in one single-quoted shell word, so the quote in the name is
    // written as '\'' to close the quoting, escape the quote and reopen.
    EXPECT_EQ(text("#command"), "Marivolte 'server=127.0.0.1:" + std::to_string(relayPort_) + ";cname=" + name +
                                    ";csid=v+1 /x;uname=张三 O'\\''Neil&Co'");

    // The relay admits a participant with exactly the link's values.
    fs::path relayDir = dir_.path / "relay";
    fs::create_directories(relayDir);
    // The relay runs in relayDir, where these two files give it the relay port the site was
    // installed with and the test database.
    writeFile(relayDir / "servercfg.xml", "<SERVER><confAddr>127.0.0.1</confAddr><confPort>" +
                                              std::to_string(relayPort_) + "</confPort></SERVER>\n");
    writeFile(relayDir / "dbcfg.xml", "<DB><server>127.0.0.1</server><port>" + databasePort() +
                                          "</port><database>qvvms</database><uid>qvmcp</uid><pwd>kelm</pwd></DB>\n");
    Program relay({RELAY_PROGRAM}, relayDir, {}, relayDir / "relay.out");
    ASSERT_TRUE(waitFor([&] { return portAnswers(relayPort_); })) << relay.output();
    // Decoding the link's values and joining them with semicolons rebuilds the argument that
    // #command shows.
    std::string arg = "server=" + percentDecode(rawParam(*link, "server")) + ";cname=" + percentDecode(rawParam(*link, "cname")) +
                      ";csid=" + percentDecode(rawParam(*link, "csid")) + ";uname=" + percentDecode(rawParam(*link, "uname"));
    fs::path botOut = dir_.path / "bot.out";
    // The bot must exit with 0 and print the role and topic the relay admitted it with.
    EXPECT_EQ(runToEnd({BOT_PROGRAM, arg, "--stay", "1"}, {}, botOut), 0) << readFile(botOut);
    EXPECT_NE(readFile(botOut).find("joined role=viewer topic=" + topic), std::string::npos) << readFile(botOut);
    kill(relay.pid(), SIGTERM);
    relay.wait();
}

TEST_F(SiteBrowserTest, ConferenceEditedAndDeleted) {
    const std::string name = "edit-" + std::to_string(getpid());
    const std::string renamed = "编辑-" + std::to_string(getpid());
    logIn();
    createConference(name, "before", "v", "p");
    // The new name is recorded too, so cleanup covers the conference under whichever name it ends
    // with.
    created_.push_back(renamed);
    // The script marks the current page with window.__before before clicking. A newly loaded page
    // lacks that property, so waiting for it to disappear detects that the click navigated. If no
    // row or element matches, the script throws instead of returning 'ok'.
    auto rowAction = [&](const std::string& row, const std::string& selector) {
        return "(() => { const tr = [...document.querySelectorAll('#conferences tr')].find(tr => tr.querySelector('.name') "
               "&& tr.querySelector('.name').textContent === " + jsonQuote(row) + "); window.__before = true; tr.querySelector(" +
               jsonQuote(selector) + ").click(); return 'ok'; })()";
    };
    ASSERT_EQ(browser_->eval(rowAction(name, "a[href^=\"/conference/edit\"]")), "ok");
    ASSERT_TRUE(waitFor([&] { return browser_->eval("!window.__before && document.readyState === 'complete'") == "true"; }));
    EXPECT_EQ(browser_->eval("document.getElementById('topic').value"), "before");
    ASSERT_TRUE(browser_->submit("conference", {{"name", renamed}, {"topic", "after"}}));
    // innerText separates table cells with tabs, so a name followed by a tab matches only a whole
    // name cell.
    EXPECT_EQ(text("#conferences").find(name + "\t"), std::string::npos) << text("#conferences");
    // The renamed row's name cell is followed by its new topic.
    EXPECT_NE(text("#conferences").find(renamed + "\tafter"), std::string::npos) << text("#conferences");

    ASSERT_EQ(browser_->eval(rowAction(renamed, "button.danger")), "ok");
    ASSERT_TRUE(waitFor([&] { return browser_->eval("!window.__before && document.readyState === 'complete'") == "true"; }));
    EXPECT_EQ(browser_->eval("document.querySelector('h1').textContent"), "Conferences");
    EXPECT_EQ(browser_->eval("document.body.innerText.includes(" + jsonQuote(renamed) + ")"), "false");
    // The old name must now lead to the error page.
    ASSERT_TRUE(browser_->navigate(base_ + "/meet/" + name));
    EXPECT_EQ(text("#error"), "There is no such conference.");
}

TEST_F(SiteBrowserTest, PresenterNeedsThePresenterPassword) {
    const std::string name = "present-" + std::to_string(getpid());
    logIn();
    createConference(name, "", "view", "present");
    ASSERT_TRUE(browser_->navigate(base_ + "/meet/" + name));
    // The viewer password is offered for the presenter role and must be refused.
    ASSERT_TRUE(browser_->submit("join-form", {{"uname", "Ann"}, {"role-presenter", "x"}, {"password", "view"}}));
    EXPECT_EQ(text("#error"), "Wrong presenter password.");
    // String of a missing element is "null", which shows no join link was made.
    EXPECT_EQ(browser_->eval("String(document.getElementById('join'))"), "null");
    ASSERT_TRUE(browser_->submit("join-form", {{"uname", "Ann"}, {"role-presenter", "x"}, {"password", "present"}}));
    auto link = browser_->eval("document.getElementById('join').getAttribute('href')");
    ASSERT_TRUE(link);
    // A presenter's link carries the presenter password as csid.
    EXPECT_EQ(rawParam(*link, "csid"), "present");
}

TEST_F(SiteBrowserTest, WrongAdministratorPasswordIsRefused) {
    ASSERT_TRUE(browser_->navigate(base_ + "/"));
    // The correct password with a trailing space must fail, so the comparison does not trim.
    ASSERT_TRUE(browser_->submit("login", {{"password", "s3cret admin "}}));
    EXPECT_EQ(text("#error"), "Wrong password.");
    ASSERT_TRUE(browser_->navigate(base_ + "/conference/new"));
    // A page that needs a login sends the browser back to /.
    EXPECT_EQ(browser_->eval("location.pathname"), "/") << "not logged in: back to the log-in page";
    EXPECT_EQ(browser_->eval("String(document.getElementById('login') !== null)"), "true");
}

TEST_F(SiteBrowserTest, ForgedFormPostsAreRefused) {
    const std::string name = "forged-" + std::to_string(getpid());
    logIn();
    createConference(name, "keep me", "v", "p");
    struct Case {
        const char* what;
        std::string body;
    };
    // Each case has a valid logged-in session but a wrong, missing or empty token, and each post
    // must get 403.
    const Case cases[] = {
        {"forged token", "name=" + name + "&token=forged"},
        {"no token", "name=" + name},
        {"empty token", "name=" + name + "&token="},
    };
    for (const auto& c : cases) {
        auto status = browser_->eval("fetch('/conference/delete', {method: 'POST', credentials: 'include', headers: "
                                     "{'Content-Type': 'application/x-www-form-urlencoded'}, body: " +
                                     jsonQuote(c.body) + "}).then(r => r.status)");
        EXPECT_EQ(status, "403") << c.what;
    }
    ASSERT_TRUE(browser_->navigate(base_ + "/"));
    // The conference must still exist after the refused deletes.
    EXPECT_NE(text("#conferences").find(name), std::string::npos) << "the forged posts deleted nothing";
    // A session that never logged in may not post administration forms with its own valid token.
    Chromium stranger(dir_.path / "stranger");
    ASSERT_TRUE(stranger.ready());
    ASSERT_TRUE(stranger.navigate(base_ + "/"));
    auto status = stranger.eval("fetch('/conference/delete', {method: 'POST', headers: {'Content-Type': "
                                "'application/x-www-form-urlencoded'}, body: 'name=" + name +
                                "&token=' + document.querySelector('input[name=token]').value}).then(r => r.status)");
    EXPECT_EQ(status, "403");
    ASSERT_TRUE(browser_->navigate(base_ + "/"));
    EXPECT_NE(text("#conferences").find(name), std::string::npos);
}

TEST_F(SiteBrowserTest, SemicolonsInLaunchValuesAreRefused) {
    logIn();
    struct Case {
        std::string name, viewer, presenter, field;
    };
    const Case cases[] = {
        {"semi;colon", "v", "p", "conference name"},
        {"semi-" + std::to_string(getpid()), "v;1", "p", "viewer password"},
        {"semi-" + std::to_string(getpid()), "v", "p;1", "presenter password"},
    };
    for (const auto& c : cases) {
        createConference(c.name, "t", c.viewer, c.presenter);
        EXPECT_EQ(text("#error"), "The " + c.field +
                                      " cannot contain a semicolon (;): the client's command line uses it to separate its values.");
    }
    const std::string name = "semi-ok-" + std::to_string(getpid());
    // A semicolon in the topic is accepted, since the topic is not one of the launch values.
    createConference(name, "a; topic may hold one", "v", "p");
    ASSERT_TRUE(browser_->navigate(base_ + "/meet/" + name));
    // A participant's name is checked the same way when joining.
    ASSERT_TRUE(browser_->submit("join-form", {{"uname", "Ann;Bob"}}));
    EXPECT_EQ(text("#error"), "The name cannot contain a semicolon (;): the client's command line uses it to separate its values.");
}

// One request on a fresh connection; the whole reply.
std::string httpRequest(uint16_t port, const std::string& request) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string reply;
    // If the connection fails, the reply stays empty, and the caller's status check then reports
    // it.
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        size_t sent = 0;
        // send may take only part of the request, so the loop sends the rest.
        while (sent < request.size()) {
            ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<size_t>(n);
        }
        char buf[4096];
        ssize_t n;
        while ((n = read(fd, buf, sizeof buf)) > 0) reply.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return reply;
}

using SiteHttpTest = SiteFixture;

TEST_F(SiteHttpTest, BadRequestsGetClearAnswers) {
    auto post = [](const std::string& path, const std::string& body) {
        return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Type: "
               "application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    };
    auto get = [](const std::string& path) {
        return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    };
    struct Case {
        const char* what;
        std::string request;
        const char* status;
        const char* text;
    };
    // Each case pairs a raw request with the expected status and a phrase from the reply.
    const Case cases[] = {
        {"broken percent escape", post("/login", "password=%zz&token=x"), "400", "The form is not correctly encoded."},
        {"escapes that are not UTF-8", post("/login", "password=%ff%fe&token=x"), "400", "The form is not correctly encoded."},
        {"form that is not UTF-8", post("/login", "password=\xff&token=x"), "400", "The form is not UTF-8 text."},
        {"form over 64 KiB", post("/login", "password=" + std::string(70000, 'a')), "413", "The form is too large."},
        {"post without a session", post("/login", "password=x&token=x"), "403", "The form did not come from this site"},
        {"unknown meeting", get("/meet/no-such-conference-" + std::to_string(getpid())), "404", "There is no such conference."},
        {"broken meeting name", get("/meet/%E5%91"), "404", "There is no such conference."},
        {"unknown page", get("/etc/passwd"), "404", "There is no such page."},
        {"other method", "DELETE / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", "405", "This method is not served here."},
    };
    for (const auto& c : cases) {
        std::string reply = httpRequest(httpPort_, c.request);
        // The first 12 characters are "HTTP/1.1 " followed by the three-digit status.
        EXPECT_EQ(reply.substr(0, 12), std::string("HTTP/1.1 ") + c.status) << c.what << "\n" << reply.substr(0, 300);
        EXPECT_NE(reply.find(c.text), std::string::npos) << c.what << "\n" << reply;
    }
    // The site must still be running after all the bad requests.
    EXPECT_TRUE(site_->running()) << site_->output();
}

}  // namespace
}  // namespace hostingtest
