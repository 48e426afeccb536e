/*
 * Keeps the state of one open document over a RendererClient. Every request goes through call(),
 * which turns a lost renderer into a closed document and a pending loss flag. Info answers go
 * through takeInfo(), which stores the latest document facts and gathers invalidated rectangles
 * until poll() hands them out. open() must succeed before paint, key, mouse, setPart or poll send
 * anything.
 */
#include "client/documents/DocumentSession.h"

namespace documents {

std::optional<docproto::Message> DocumentSession::call(docproto::Type type, std::span<const std::uint8_t> body,
                                                       std::chrono::milliseconds timeout) {
    // The renderer's crash flag is consumed after every request, so a crash seen at any request
    // closes the document.
    auto m = renderer_.call(type, body, timeout);
    if (renderer_.takeCrashed()) {
        // Whatever was open died with the child.
        if (open_) lost_ = true;
        open_ = false;
        info_ = {};
        invalid_.clear();
    }
    // The renderer's reason is copied so that lastError() still holds it after later calls.
    if (!m) error_ = renderer_.lastError();
    return m;
}

bool DocumentSession::takeInfo(const std::optional<docproto::Message>& m) {
    if (!m) return false;
    // An error answer carries a byte-string message; when that cannot be read, a generic text is
    // kept instead.
    if (m->type == docproto::Type::error) {
        docproto::Reader r(m->body);
        error_ = r.text().value_or("renderer error");
        return false;
    }
    // Any other answer type, such as a tile, yields false and leaves the stored facts as they
    // were.
    if (m->type != docproto::Type::info) return false;
    auto info = docproto::decodeInfo(m->body);
    if (!info) return false;
    // Rectangles are appended rather than replaced, so the areas from several answers between two
    // polls add up. They are moved out of the decoded info, so info() never holds them.
    invalid_.insert(invalid_.end(), info->invalid.begin(), info->invalid.end());
    info->invalid.clear();
    info_ = std::move(*info);
    return true;
}

bool DocumentSession::open(const KindInfo& kind, const std::optional<std::string>& path,
                           std::chrono::milliseconds loadTimeout) {
    close();
    // A renderer lost before this open is not this document's loss.
    renderer_.takeCrashed();
    docproto::Writer w;
    // The body is the kind, then 0 for a file path or 1 for the factory URL, then that text.
    w.i32(static_cast<std::int32_t>(kind.kind)).i32(path ? 0 : 1).text(path ? *path : std::string(kind.factoryUrl));
    const auto m = call(docproto::Type::load, w.body(), loadTimeout);
    // A docType below 0 means the renderer answered but holds no document.
    if (!takeInfo(m) || info_.docType < 0) {
        info_ = {};
        lost_ = false;  // a failed open is reported as a failed open
        return false;
    }
    open_ = true;
    // Areas reported during loading are dropped.
    invalid_.clear();
    return true;
}

void DocumentSession::close() {
    if (!open_) return;
    open_ = false;
    info_ = {};
    invalid_.clear();
    // The request goes only to a running child. open_ is already false here, so a crash during
    // close does not set the loss flag.
    if (renderer_.pid() > 0) call(docproto::Type::close, {});
}

bool DocumentSession::paint(int w, int h, const docproto::Rect& twips, std::vector<std::uint8_t>& out) {
    if (!open_) return false;
    docproto::Writer req;
    req.i32(w).i32(h).i32(twips.x).i32(twips.y).i32(twips.w).i32(twips.h);
    const auto m = call(docproto::Type::paint, req.body());
    if (!m || m->type != docproto::Type::tile) return false;
    docproto::Reader r(m->body);
    const auto tw = r.i32(), th = r.i32();
    // The answer must be exactly 8 header bytes plus w*h*4 pixel bytes of the asked size; for
    // example, 256x256 needs 8 + 262144 bytes.
    if (!r.ok() || *tw != w || *th != h || m->body.size() != 8 + std::size_t(w) * h * 4) return false;
    out.assign(m->body.begin() + 8, m->body.end());
    return true;
}

bool DocumentSession::key(int type, int charCode, int keyCode) {
    if (!open_) return false;
    docproto::Writer w;
    w.i32(type).i32(charCode).i32(keyCode);
    return takeInfo(call(docproto::Type::key, w.body()));
}

bool DocumentSession::mouse(int type, int x, int y, int count, int buttons, int modifiers) {
    if (!open_) return false;
    docproto::Writer w;
    w.i32(type).i32(x).i32(y).i32(count).i32(buttons).i32(modifiers);
    return takeInfo(call(docproto::Type::mouse, w.body()));
}

bool DocumentSession::setPart(int part) {
    if (!open_ || part < 0 || part >= info_.parts) return false;
    docproto::Writer w;
    w.i32(part);
    // Success also needs the renderer to report the asked part as current afterwards.
    return takeInfo(call(docproto::Type::setPart, w.body())) && info_.part == part;
}

std::vector<docproto::Rect> DocumentSession::poll() {
    // Even with nothing open, rectangles gathered earlier are handed out and the list is left
    // empty.
    if (open_) takeInfo(call(docproto::Type::poll, {}));
    std::vector<docproto::Rect> out;
    out.swap(invalid_);
    return out;
}

bool DocumentSession::takeRendererLost() {
    const bool l = lost_;
    lost_ = false;
    return l;
}

}  // namespace documents
