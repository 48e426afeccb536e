// RendererProtocol: the messages between the client and its document renderer child. Every
// message is a 4-byte little-endian length, a type byte and a body of at most kMaxBody bytes;
// the body is a sequence of little-endian 32-bit integers and length-prefixed byte strings.
// A reader refuses a length over the bound, so neither side allocates what the other claims.
// Pure functions and a reader over a caller-owned buffer; any thread, one message at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace docproto {

// A tile of 4096 x 4096 pixels of 4 bytes plus its header fits.
constexpr std::uint32_t kMaxBody = 4096u * 4096u * 4u + 64u;
constexpr int kMaxTileSide = 4096;

enum class Type : std::uint8_t {
    // client -> renderer
    load = 1,      // i32 kind, i32 fromFactory, bytes path or factory URL (UTF-8)
    close = 2,     // nothing
    paint = 3,     // i32 canvasW, canvasH, tileX, tileY, tileW, tileH (twips)
    key = 4,       // i32 type, charCode, keyCode
    mouse = 5,     // i32 type, x, y (twips), count, buttons, modifiers
    setPart = 6,   // i32 part
    poll = 7,      // nothing
    // renderer -> client
    ready = 64,    // nothing: the office is up
    info = 65,     // DocInfo, then i32 n and n invalidated rects (x, y, w, h twips; w < 0: all)
    tile = 66,     // i32 w, h, then w * h * 4 bytes BGRA, opaque
    error = 67,    // bytes message
};

struct Rect {
    std::int32_t x = 0, y = 0, w = 0, h = 0;
    bool everything() const { return w < 0; }
    bool operator==(const Rect&) const = default;
};

struct DocInfo {
    std::int32_t docType = -1;  // LibreOfficeKit's document type, -1 none
    std::int32_t parts = 0;
    std::int32_t part = 0;
    std::int32_t widthTwips = 0, heightTwips = 0;
    std::vector<Rect> invalid;
};

struct Message {
    Type type{};
    std::vector<std::uint8_t> body;
};

// Builds a body.
class Writer {
public:
    Writer& i32(std::int32_t v);
    Writer& bytes(std::span<const std::uint8_t> b);
    Writer& text(std::string_view s) { return bytes({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}); }
    std::vector<std::uint8_t>& body() { return body_; }
    // The framed message: length, type, body.
    std::vector<std::uint8_t> frame(Type type) const;

private:
    std::vector<std::uint8_t> body_;
};

// Reads a body; every read fails (and stays failed) once the body runs short.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> body) : body_(body) {}
    std::optional<std::int32_t> i32();
    std::optional<std::span<const std::uint8_t>> bytes();
    std::optional<std::string> text();
    bool ok() const { return ok_; }
    bool atEnd() const { return at_ == body_.size(); }

private:
    std::span<const std::uint8_t> body_;
    std::size_t at_ = 0;
    bool ok_ = true;
};

// The head of a framed message: body length and type; none when the length is over the bound.
struct Head {
    std::uint32_t bodyLength = 0;
    Type type{};
};
constexpr std::size_t kHeadSize = 5;
std::optional<Head> parseHead(std::span<const std::uint8_t, kHeadSize> head);

std::vector<std::uint8_t> encodeInfo(const DocInfo& info);
std::optional<DocInfo> decodeInfo(std::span<const std::uint8_t> body);

// Blocking I/O on a socket: whole messages or failure (EOF, error, bad head).
bool writeMessage(int fd, Type type, std::span<const std::uint8_t> body);
// Waits at most timeoutMs for the whole message (-1: no limit); false on time-out or failure.
bool readMessage(int fd, Message& out, int timeoutMs);

}  // namespace docproto
