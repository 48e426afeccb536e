// The example meeting page in a real browser: a small HTTP server on loopback serves the
// page's folder, headless Chromium loads the page with the four values in its address, and
// the link it builds is read back from the rendered document and parsed as the client does.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <optional>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client/session/JoinLink.h"
#include "wire/Utf.h"

// environ is passed unchanged to Chromium.
extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Serves the files of one folder to GET requests until destroyed.
class StaticServer {
public:
    // Binding port 0 on loopback lets the kernel choose a free port, read back by getsockname. On
    // any failure port_ stays 0 and no thread starts, which the fixture checks.
    explicit StaticServer(fs::path root) : root_(std::move(root)) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 16) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    // serve sees stop_ within one 100 ms poll. Closing only after the join means the thread never
    // polls a closed descriptor.
    ~StaticServer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        close(fd_);
    }
    int port() const { return port_; }

private:
    // Handles one connection at a time. It reads until the end of the headers, 64 KiB, or 5
    // seconds of silence, answers once, then closes.
    void serve() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            const int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            std::string request;
            char buf[4096];
            pollfd cp{c, POLLIN, 0};
            while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536 && poll(&cp, 1, 5000) > 0) {
                const ssize_t n = read(c, buf, sizeof buf);
                if (n <= 0) break;
                request.append(buf, static_cast<std::size_t>(n));
            }
            std::string path = request.substr(0, request.find("\r\n"));
            const auto start = path.find(' ') + 1;
            // "GET /meeting.html?server=h%3A1 HTTP/1.1" gives "/meeting.html"; the query is cut at
            // '?' or ' '.
            path = path.substr(start, path.find_first_of(" ?", start) - start);
            // Only the file name is kept, so any directory part of the path is dropped.
            const fs::path file = root_ / fs::path(path).filename();
            std::string response;
            std::ifstream in(file, std::ios::binary);
            // A path containing ".." or a file that cannot be opened gets an empty 404.
            if (path.find("..") == std::string::npos && in) {
                std::stringstream body;
                body << in.rdbuf();
                const std::string type = file.extension() == ".js" ? "text/javascript" : "text/html; charset=utf-8";
                response = "HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\nContent-Length: " +
                           std::to_string(body.str().size()) + "\r\nConnection: close\r\n\r\n" + body.str();
            } else {
                response = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            }
            // Loops over partial writes and stops on any error.
            for (std::size_t sent = 0; sent < response.size();) {
                const ssize_t n = write(c, response.data() + sent, response.size() - sent);
                if (n <= 0) break;
                sent += static_cast<std::size_t>(n);
            }
            close(c);
        }
    }
    fs::path root_;
    int fd_ = -1, port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Headless Chromium's rendering of a page (--dump-dom), in its own process group so that
// its helper processes end with it.
// With a screenshot file, the page is also drawn there as a person would see it.
std::string dumpDom(const std::string& url, const fs::path& profile, const fs::path& screenshot = {}) {
    // The flags turn off background traffic, updates and sync. The private profile keeps runs
    // apart.
    std::vector<std::string> args = {CHROMIUM_PROGRAM, "--headless", "--no-sandbox", "--disable-gpu",
                                     "--disable-background-networking", "--no-first-run",
                                     "--disable-component-update", "--disable-sync",
                                     "--user-data-dir=" + profile.string(), "--dump-dom"};
    if (!screenshot.empty()) {
        args.push_back("--screenshot=" + screenshot.string());
        args.push_back("--window-size=900,820");
    }
    args.push_back(url);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int out[2];
    // With O_CLOEXEC neither end leaks into the child. The adddup2 gives it a stdout without that
    // flag.
    if (pipe2(out, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    pid_t pid = -1;
    // posix_spawn does not search PATH, so CHROMIUM_PROGRAM must be a path.
    const int failed = posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // The parent's write end must be closed, or read would never see end of file.
    close(out[1]);
    std::string dom;
    if (!failed) {
        const auto end = std::chrono::steady_clock::now() + 90s;
        char buf[8192];
        pollfd p{out[0], POLLIN, 0};
        // Reads until end of file, an error, or 90 seconds. The 500 ms poll time-out keeps the
        // deadline checked, and a time-out leaves revents empty, so the loop just continues.
        while (std::chrono::steady_clock::now() < end && poll(&p, 1, 500) >= 0) {
            if (!(p.revents & (POLLIN | POLLHUP))) continue;
            const ssize_t n = read(out[0], buf, sizeof buf);
            if (n <= 0) break;
            dom.append(buf, static_cast<std::size_t>(n));
        }
        // Killing the whole group also ends helper processes that could keep the pipe open.
        // waitpid then reaps the leader.
        kill(-pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    close(out[0]);
    return dom;
}

// Unreserved characters stay as they are, and every other byte becomes %XX in upper case, so "a
// b&" gives "a%20b%26"; UTF-8 is encoded byte by byte.
std::string percentEncode(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            char hex[4];
            // Four bytes hold '%', two hex digits and the terminator.
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

// The value of an attribute of the element with the given id, with the entities the
// serialiser writes turned back into characters.
std::optional<std::string> attributeOf(const std::string& dom, const std::string& id, const std::string& name) {
    // The first id="..." match locates the element. Its tag runs from the '<' before the match to
    // the following '>'.
    const auto at = dom.find("id=\"" + id + "\"");
    if (at == std::string::npos) return std::nullopt;
    const auto open = dom.rfind('<', at);
    const auto close = dom.find('>', at);
    const std::string tag = dom.substr(open, close - open);
    const auto attr = tag.find(" " + name + "=\"");
    if (attr == std::string::npos) return std::nullopt;
    // begin skips the space, the name, '=' and the opening quote, which is the name's length plus
    // 3.
    const auto begin = attr + name.size() + 3;
    std::string value = tag.substr(begin, tag.find('"', begin) - begin);
    // &amp; is decoded last, so "&amp;lt;" becomes "&lt;" and not "<".
    for (const auto& [entity, c] : {std::pair<std::string, std::string>{"&quot;", "\""}, {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}}) {
        // The search resumes after the inserted character, so it is not read again as part of an
        // entity.
        for (auto p = value.find(entity); p != std::string::npos; p = value.find(entity, p + 1)) value.replace(p, entity.size(), c);
    }
    return value;
}

// server is built before SetUp runs. The test is skipped when Chromium cannot be executed, and
// each test gets its own profile folder.
struct MeetingPage : ::testing::Test {
    fs::path profile;
    StaticServer server{WWW_FOLDER};
    void SetUp() override {
        if (access(CHROMIUM_PROGRAM, X_OK) != 0) GTEST_SKIP() << "no Chromium";
        ASSERT_NE(server.port(), 0);
        char tmpl[] = "/tmp/meeting-page-XXXXXX";
        profile = mkdtemp(tmpl);
    }
    void TearDown() override {
        std::error_code ec;
        // The profile is empty when the test was skipped before mkdtemp.
        if (!profile.empty()) fs::remove_all(profile, ec);
    }
    // Adds each value in order, percent-encoded, after '?' for the first and '&' for the rest.
    std::string render(const std::vector<std::pair<std::string, std::string>>& values, const fs::path& screenshot = {}) {
        std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/meeting.html";
        char sep = '?';
        for (const auto& [k, v] : values) {
            url += sep + k + "=" + percentEncode(v);
            sep = '&';
        }
        return dumpDom(url, profile, screenshot);
    }
};

}  // namespace

TEST_F(MeetingPage, TheLinkCarriesTheFourValuesPercentEncoded) {
    // cname holds '&', '#', '%' and parentheses, csid holds '=', '+', '/' and '?', and uname holds
    // multi-byte UTF-8 and quotes.
    const std::string server = "127.0.0.1:7780", cname = "Q3 review & plan #2 (50%)",
                      csid = "p=1+2/?x", uname = "Zo\xc3\xab \xe5\xbc\xa0 \xf0\x9f\x98\x80 'O''Neil'";
    // The page as a person sees it stays in the build folder (launcher-screens/).
    const fs::path screens = fs::current_path() / "launcher-screens";
    fs::create_directories(screens);
    // Removing the old image means the exists check proves this run drew it.
    fs::remove(screens / "meeting-page.png");
    const std::string dom =
        render({{"server", server}, {"cname", cname}, {"csid", csid}, {"uname", uname}}, screens / "meeting-page.png");
    EXPECT_TRUE(fs::exists(screens / "meeting-page.png"));
    const auto href = attributeOf(dom, "join-link", "href");
    ASSERT_TRUE(href) << dom;
    // Every character a link could misread is escaped.
    EXPECT_EQ(href->find_first_of(" #+\"<>"), std::string::npos) << *href;
    // parseJoinLink returns either a JoinLink or a UTF-16 message, which is printed on failure.
    const auto parsed = session::parseJoinLink(*href);
    ASSERT_TRUE(std::holds_alternative<session::JoinLink>(parsed)) << wire::utf16ToUtf8(std::get<std::u16string>(parsed));
    const auto& link = std::get<session::JoinLink>(parsed);
    // Each value the client decodes must equal the one given to the page.
    EXPECT_EQ(wire::utf16ToUtf8(link.server), server);
    EXPECT_EQ(wire::utf16ToUtf8(link.cname), cname);
    EXPECT_EQ(wire::utf16ToUtf8(link.csid), csid);
    EXPECT_EQ(wire::utf16ToUtf8(link.uname), uname);
    // The page offers the control and the plug-in with their identities as well.
    EXPECT_EQ(attributeOf(dom, "rariva", "classid").value_or(""), "clsid:5499BDD0-E55E-489D-8AA9-02786552B43A");
    EXPECT_EQ(attributeOf(dom, "vazo", "type").value_or(""), "application/x-qvvm-vazo20");
}

TEST_F(MeetingPage, AValueWithASemicolonGetsNoLinkButAMessage) {
    const std::string dom = render({{"server", "h:1"}, {"cname", "c"}, {"csid", "a;b"}, {"uname", "u"}});
    ASSERT_NE(dom.find("id=\"join-link\""), std::string::npos) << dom;
    // The element is there, but without an href.
    EXPECT_FALSE(attributeOf(dom, "join-link", "href").has_value());
    EXPECT_NE(dom.find("The csid contains \";\", which the client cannot accept."), std::string::npos) << dom;
}
