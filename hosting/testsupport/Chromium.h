// Headless Chromium driven over the DevTools protocol on a pipe (--remote-debugging-pipe):
// one page, navigation, JavaScript evaluation with string results. For the end-to-end tests
// of the meeting web site; one test thread calls it, a reader thread collects the replies.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "hosting/testsupport/ServiceTestSupport.h"

namespace hostingtest {

inline std::string jsonQuote(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Parses the JSON string that starts at text[at] (the opening quote); UTF-8 out.
inline std::optional<std::string> jsonString(const std::string& text, size_t at) {
    if (at >= text.size() || text[at] != '"') return std::nullopt;
    std::string out;
    // Encodes a code point as 1 to 4 UTF-8 bytes; for example, U+00E9 gives 0xC3 0xA9.
    auto put = [&](uint32_t cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    };
    for (size_t i = at + 1; i < text.size(); ++i) {
        char c = text[i];
        if (c == '"') return out;
        if (c != '\\') {
            // Raw bytes are copied as they are, so UTF-8 already in the text passes through.
            out += c;
            continue;
        }
        // A backslash at the very end of the text means the string is unterminated.
        if (++i >= text.size()) return std::nullopt;
        switch (text[i]) {
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'u': {
                // Needs the four hex digits after u to lie inside the text.
                if (i + 4 >= text.size()) return std::nullopt;
                uint32_t cp = std::stoul(text.substr(i + 1, 4), nullptr, 16);
                i += 4;
                if (cp >= 0xD800 && cp < 0xDC00 && i + 6 < text.size() && text[i + 1] == '\\' && text[i + 2] == 'u') {
                    uint32_t lo = std::stoul(text.substr(i + 3, 4), nullptr, 16);
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                    i += 6;
                }
                put(cp);
                break;
            }
            default: out += text[i];
        }
    }
    // Reached when no closing quote is found.
    return std::nullopt;
}

// The string value of the first "KEY":"..." in a message.
inline std::optional<std::string> jsonField(const std::string& message, const std::string& key) {
    // Matches only the compact form with no space around the colon, and anywhere in the message,
    // nested objects included. Adding key.size() + 3 skips the opening quote, the key, the closing
    // quote and the colon to land on the value's opening quote.
    size_t at = message.find("\"" + key + "\":\"");
    if (at == std::string::npos) return std::nullopt;
    return jsonString(message, at + key.size() + 3);
}

class Chromium {
public:
    // Spawns the browser with the protocol pipe on descriptors 3 and 4, which
    // --remote-debugging-pipe reads and writes. It then starts the reader, opens a page and
    // attaches to it; ready() reports whether all of these steps worked.
    explicit Chromium(const fs::path& folder) : folder_(folder) {
        int toBrowser[2], fromBrowser[2];
        // O_CLOEXEC keeps the pipe ends out of other children; dup2 clears that flag on the copies
        // placed at 3 and 4 for the browser.
        if (pipe2(toBrowser, O_CLOEXEC) != 0 || pipe2(fromBrowser, O_CLOEXEC) != 0) return;
        fs::create_directories(folder / "profile");
        std::vector<std::string> argv{"/usr/bin/chromium", "--headless", "--no-sandbox", "--disable-gpu",
                                      "--disable-background-networking", "--no-first-run",
                                      "--disable-component-update", "--disable-sync", "--disable-dev-shm-usage",
                                      "--user-data-dir=" + (folder / "profile").string(),
                                      "--remote-debugging-pipe", "about:blank"};
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, toBrowser[0], 3);
        posix_spawn_file_actions_adddup2(&fa, fromBrowser[1], 4);
        std::string log = (folder / "chromium.log").string();
        // Standard output and standard error both go to chromium.log, which log() reads.
        posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);  // its helpers end with it
        posix_spawnattr_setpgroup(&attr, 0);
        if (posix_spawn(&pid_, args[0], &fa, &attr, args.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        posix_spawnattr_destroy(&attr);
        // Closing the browser's ends here lets read() see end of file once the browser exits.
        close(toBrowser[0]);
        close(fromBrowser[1]);
        out_ = toBrowser[1];
        in_ = fromBrowser[0];
        // The reader has to run before the first call, because call only waits for replies that
        // the reader queues.
        reader_ = std::thread([this] { read(); });
        // flatten:true lets later page calls address the page by sessionId over this same pipe.
        auto target = call("Target.createTarget", "{\"url\":\"about:blank\"}");
        auto targetId = target ? jsonField(*target, "targetId") : std::nullopt;
        if (!targetId) return;
        auto attached = call("Target.attachToTarget", "{\"targetId\":" + jsonQuote(*targetId) + ",\"flatten\":true}");
        if (attached) session_ = jsonField(*attached, "sessionId").value_or("");
    }
    // Ends the browser's whole process group: SIGTERM, up to 10 seconds to exit, then SIGKILL.
    // out_ is closed before join, and in_ only after it, so the reader never reads from a closed
    // descriptor.
    ~Chromium() {
        if (pid_ > 0) {
            kill(-pid_, SIGTERM);
            if (!waitFor([&] { return waitpid(pid_, nullptr, WNOHANG) == pid_; }, 10s)) {
                kill(-pid_, SIGKILL);
                waitpid(pid_, nullptr, 0);
            }
            kill(-pid_, SIGKILL);  // any helper still left in its group
        }
        if (out_ >= 0) close(out_);
        if (reader_.joinable()) reader_.join();
        if (in_ >= 0) close(in_);
    }
    Chromium(const Chromium&) = delete;
    Chromium& operator=(const Chromium&) = delete;

    bool ready() const { return !session_.empty(); }
    std::string log() const { return readFile(folder_ / "chromium.log"); }

    // One protocol call; the whole reply message, or nothing after `limit`.
    std::optional<std::string> call(const std::string& method, const std::string& params, bool onPage = false,
                                     std::chrono::milliseconds limit = 30s) {
        // Each message is JSON ending in a NUL byte, which is how the pipe frames messages. When
        // onPage is set, the session id routes the call to the attached page.
        int id = ++nextId_;
        std::string msg = "{\"id\":" + std::to_string(id) + ",\"method\":" + jsonQuote(method) +
                          ",\"params\":" + params + (onPage ? ",\"sessionId\":" + jsonQuote(session_) : "") + "}";
        msg.push_back('\0');
        if (::write(out_, msg.data(), msg.size()) != static_cast<ssize_t>(msg.size())) return std::nullopt;
        // The trailing comma keeps id 1 from matching a reply for id 12; the match also relies on
        // the reply starting with its id field.
        std::string key = "\"id\":" + std::to_string(id) + ",";
        std::unique_lock lock(mu_);
        std::optional<std::string> reply;
        // Wakes on each queued reply. It takes only its own id and leaves replies for other ids
        // queued, and gives up when the pipe closes or limit passes.
        cv_.wait_for(lock, limit, [&] {
            for (auto it = replies_.begin(); it != replies_.end(); ++it) {
                if (it->rfind("{" + key, 0) == 0) {
                    reply = *it;
                    replies_.erase(it);
                    return true;
                }
            }
            return closed_;
        });
        return reply;
    }

    // Evaluates a JavaScript expression in the page; its value as a string (String(...) is
    // applied), or nothing when it threw or the page was between documents.
    std::optional<std::string> eval(const std::string& expression) {
        // The async wrapper awaits promises and String() turns every result into a string, so
        // eval("1 + 1") gives "2" and a returned promise gives its resolved value.
        auto r = call("Runtime.evaluate",
                      "{\"expression\":" + jsonQuote("(async () => String(await (" + expression + ")))()") +
                          ",\"returnByValue\":true,\"awaitPromise\":true}",
                      true);
        if (!r || r->find("\"exceptionDetails\"") != std::string::npos) return std::nullopt;
        // The first "value":"..." in the reply is the result's string value.
        return jsonField(*r, "value");
    }

    // Loads a URL and waits until the next document (after any redirect) is complete.
    bool navigate(const std::string& url) {
        // The marker lives on the current window only, so the wait ends only once a new document
        // has replaced it and finished loading.
        eval("window.__before = true");
        if (!call("Page.navigate", "{\"url\":" + jsonQuote(url) + "}", true)) return false;
        return waitFor([&] { return eval("!window.__before && document.readyState === 'complete'") == "true"; });
    }

    // Fills the form fields (name=value, by element id) and submits the form; waits for the
    // next document.
    bool submit(const std::string& formId, const std::vector<std::pair<std::string, std::string>>& fields) {
        // requestSubmit runs validation and submit handlers as a click would. A radio button or
        // checkbox is checked by any non-empty value and unchecked by an empty one.
        std::string js = "(() => { window.__before = true; const f = document.getElementById(" + jsonQuote(formId) + ");";
        for (const auto& [id, value] : fields) {
            js += "{ const e = document.getElementById(" + jsonQuote(id) + ");";
            js += "if (e.type === 'radio' || e.type === 'checkbox') e.checked = " + std::string(value.empty() ? "false" : "true") +
                  "; else e.value = " + jsonQuote(value) + "; }";
        }
        js += "f.requestSubmit(); return 'sent'; })()";
        // Anything other than "sent" means the script threw, for example because an element id was
        // not found.
        if (eval(js) != "sent") return false;
        return waitFor([&] { return eval("!window.__before && document.readyState === 'complete'") == "true"; });
    }

private:
    // Splits the stream at NUL bytes; a message split across reads waits in buf until its NUL
    // arrives. Messages without a leading id field are dropped.
    void read() {
        std::string buf;
        char chunk[65536];
        for (;;) {
            ssize_t n = ::read(in_, chunk, sizeof chunk);
            if (n <= 0) break;
            buf.append(chunk, static_cast<size_t>(n));
            size_t end;
            while ((end = buf.find('\0')) != std::string::npos) {
                std::string msg = buf.substr(0, end);
                buf.erase(0, end + 1);
                if (msg.rfind("{\"id\":", 0) == 0) {
                    std::lock_guard lock(mu_);
                    replies_.push_back(std::move(msg));
                    cv_.notify_all();
                }
            }
        }
        // Marks the pipe closed so that waiting calls return with nothing at once.
        std::lock_guard lock(mu_);
        closed_ = true;
        cv_.notify_all();
    }

    fs::path folder_;
    pid_t pid_ = -1;
    int out_ = -1, in_ = -1;
    // Incremented per call; replies are matched to callers by this id.
    int nextId_ = 0;
    std::string session_;
    std::thread reader_;
    std::mutex mu_;
    std::condition_variable cv_;
    // Replies not yet taken by their caller, guarded by mu_.
    std::deque<std::string> replies_;
    bool closed_ = false;
};

}  // namespace hostingtest
