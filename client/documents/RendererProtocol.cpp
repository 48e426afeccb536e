/*
 * Encodes and decodes the renderer messages. Writer appends little-endian fields to a body, and
 * Reader consumes them in the same order with a sticky failure flag. writeMessage and readMessage
 * move one framed message over a socket. A frame is a 5-byte head (body length, type) followed by
 * the body; parseHead rejects unknown types and lengths above kMaxBody before readMessage sizes
 * its buffer. encodeInfo and decodeInfo agree on the field order of DocInfo.
 */
#include "client/documents/RendererProtocol.h"

#include <cerrno>
#include <chrono>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace docproto {

namespace {

// Least significant byte first: 0x01020304 is pushed as 04 03 02 01.
void putLE32(std::vector<std::uint8_t>& v, std::uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
}

std::uint32_t getLE32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// Accepts exactly the values of Type: the seven requests and the four answers.
bool knownType(std::uint8_t t) { return (t >= 1 && t <= 7) || (t >= 64 && t <= 67); }

}  // namespace

Writer& Writer::i32(std::int32_t v) {
    putLE32(body_, static_cast<std::uint32_t>(v));
    return *this;
}

Writer& Writer::bytes(std::span<const std::uint8_t> b) {
    // A byte string is its 32-bit length followed by the raw bytes; an empty span writes just a
    // zero length.
    putLE32(body_, static_cast<std::uint32_t>(b.size()));
    body_.insert(body_.end(), b.begin(), b.end());
    return *this;
}

std::vector<std::uint8_t> Writer::frame(Type type) const {
    std::vector<std::uint8_t> out;
    out.reserve(kHeadSize + body_.size());
    // The same head that writeMessage builds: the length first, then the type byte.
    putLE32(out, static_cast<std::uint32_t>(body_.size()));
    out.push_back(static_cast<std::uint8_t>(type));
    out.insert(out.end(), body_.begin(), body_.end());
    return out;
}

std::optional<std::int32_t> Reader::i32() {
    // at_ never passes the body size, so the subtraction cannot wrap. Once a read has failed,
    // every later read fails too.
    if (!ok_ || body_.size() - at_ < 4) {
        ok_ = false;
        return std::nullopt;
    }
    const auto v = static_cast<std::int32_t>(getLE32(body_.data() + at_));
    at_ += 4;
    return v;
}

std::optional<std::span<const std::uint8_t>> Reader::bytes() {
    const auto n = i32();
    if (!n) return std::nullopt;
    // The signed length is taken as unsigned, so a negative count becomes a huge one and fails the
    // size check below.
    const auto len = static_cast<std::uint32_t>(*n);
    if (body_.size() - at_ < len) {
        ok_ = false;
        return std::nullopt;
    }
    // The result views the caller's buffer and is valid only as long as that buffer is.
    auto out = body_.subspan(at_, len);
    at_ += len;
    return out;
}

std::optional<std::string> Reader::text() {
    const auto b = bytes();
    if (!b) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(b->data()), b->size());
}

std::optional<Head> parseHead(std::span<const std::uint8_t, kHeadSize> head) {
    Head h{getLE32(head.data()), static_cast<Type>(head[4])};
    // Checks the length bound and the type byte before any allocation; for example, a claimed
    // length of kMaxBody + 1 is refused.
    if (h.bodyLength > kMaxBody || !knownType(head[4])) return std::nullopt;
    return h;
}

std::vector<std::uint8_t> encodeInfo(const DocInfo& info) {
    Writer w;
    w.i32(info.docType).i32(info.parts).i32(info.part).i32(info.widthTwips).i32(info.heightTwips);
    w.i32(static_cast<std::int32_t>(info.invalid.size()));
    for (const Rect& r : info.invalid) w.i32(r.x).i32(r.y).i32(r.w).i32(r.h);
    // Moving the body out leaves the local Writer empty.
    return std::move(w.body());
}

std::optional<DocInfo> decodeInfo(std::span<const std::uint8_t> body) {
    Reader r(body);
    DocInfo info;
    // A missing field reads as 0 but also clears the reader's flag, which the check below catches.
    info.docType = r.i32().value_or(0);
    info.parts = r.i32().value_or(0);
    info.part = r.i32().value_or(0);
    info.widthTwips = r.i32().value_or(0);
    info.heightTwips = r.i32().value_or(0);
    const std::int32_t n = r.i32().value_or(-1);
    // Each rect takes 16 bytes: a count larger than the body can hold is refused before
    // anything is reserved.
    if (!r.ok() || n < 0 || std::size_t(n) > body.size() / 16) return std::nullopt;
    info.invalid.reserve(static_cast<std::size_t>(n));
    for (std::int32_t i = 0; i < n; ++i) {
        // Reads past a short body turn into zeros and a failed reader, so a truncated list is
        // refused after the loop.
        Rect rect{r.i32().value_or(0), r.i32().value_or(0), r.i32().value_or(0), r.i32().value_or(0)};
        info.invalid.push_back(rect);
    }
    // Trailing bytes after the last rectangle also refuse the whole answer.
    if (!r.ok() || !r.atEnd()) return std::nullopt;
    return info;
}

bool writeMessage(int fd, Type type, std::span<const std::uint8_t> body) {
    if (body.size() > kMaxBody) return false;
    std::uint8_t head[kHeadSize];
    const auto n = static_cast<std::uint32_t>(body.size());
    for (int i = 0; i < 4; ++i) head[i] = static_cast<std::uint8_t>(n >> (8 * i));
    head[4] = static_cast<std::uint8_t>(type);
    auto sendAll = [fd](const std::uint8_t* p, std::size_t len) {
        while (len > 0) {
            // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE instead of raising
            // SIGPIPE.
            const ssize_t k = ::send(fd, p, len, MSG_NOSIGNAL);
            if (k < 0 && errno == EINTR) continue;
            // A send of zero bytes counts as failure, so the loop cannot spin forever.
            if (k <= 0) return false;
            p += k;
            len -= static_cast<std::size_t>(k);
        }
        return true;
    };
    return sendAll(head, kHeadSize) && sendAll(body.data(), body.size());
}

bool readMessage(int fd, Message& out, int timeoutMs) {
    using clock = std::chrono::steady_clock;
    // One deadline covers the head and the body together; for example, with 10000 ms, a head that
    // arrives after 9000 ms leaves 1000 ms for the body.
    const auto until = clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    auto readAll = [&](std::uint8_t* p, std::size_t len) {
        while (len > 0) {
            int wait = -1;
            // A negative timeout waits without limit. A zero timeout fails before reading, since
            // no time is left.
            if (timeoutMs >= 0) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - clock::now()).count();
                if (left <= 0) return false;
                wait = static_cast<int>(left);
            }
            pollfd pfd{fd, POLLIN, 0};
            const int r = ::poll(&pfd, 1, wait);
            if (r < 0 && errno == EINTR) continue;
            // A poll time-out (result 0) or a poll error ends the read.
            if (r <= 0) return false;
            const ssize_t k = ::read(fd, p, len);
            if (k < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            // A read of 0 bytes is end of file: the peer has closed.
            if (k <= 0) return false;
            p += k;
            len -= static_cast<std::size_t>(k);
        }
        return true;
    };
    std::uint8_t head[kHeadSize];
    if (!readAll(head, kHeadSize)) return false;
    const auto h = parseHead(std::span<const std::uint8_t, kHeadSize>(head, kHeadSize));
    if (!h) return false;
    out.type = h->type;
    // The buffer is sized only after parseHead has bounded the length.
    out.body.resize(h->bodyLength);
    return readAll(out.body.data(), out.body.size());
}

}  // namespace docproto
