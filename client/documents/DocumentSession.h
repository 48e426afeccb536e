// DocumentSession: the presented document as the view sees it, over the renderer child:
// open (new from a kind's factory or from a file, with the 20 s load limit), close, tiles,
// keyboard and mouse, slides, and the invalidated areas. Any failure of the renderer closes
// the document and is reported once through takeRendererLost(). Used by one thread at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "client/documents/DocumentKinds.h"
#include "client/documents/RendererClient.h"

namespace documents {

inline constexpr std::chrono::milliseconds kLoadTimeout{20000};

class DocumentSession {
public:
    explicit DocumentSession(RendererClient& renderer) : renderer_(renderer) {}

    // Opens a document of the kind, from path when given, else a new one. The previous
    // document is closed first. False (nothing open) when the renderer cannot start, the
    // file cannot be loaded, or loading takes longer than loadTimeout.
    bool open(const KindInfo& kind, const std::optional<std::string>& path,
              std::chrono::milliseconds loadTimeout = kLoadTimeout);
    void close();
    bool isOpen() const { return open_; }
    const docproto::DocInfo& info() const { return info_; }
    // A presentation: one slide at a time, fitted to the view.
    bool slideShow() const { return open_ && info_.docType == 2; }
    const std::string& lastError() const { return error_; }

    // Paints the twips area into a canvas of w x h pixels (BGRA, opaque, rows packed).
    bool paint(int w, int h, const docproto::Rect& twips, std::vector<std::uint8_t>& out);
    bool key(int type, int charCode, int keyCode);
    bool mouse(int type, int x, int y, int count, int buttons, int modifiers);
    bool setPart(int part);
    // Asks for what changed since the last answer; the areas are in twips.
    std::vector<docproto::Rect> poll();

    // True once after the renderer was lost (crash, hang); the document is closed by then.
    bool takeRendererLost();

private:
    std::optional<docproto::Message> call(docproto::Type type, std::span<const std::uint8_t> body,
                                          std::chrono::milliseconds timeout = std::chrono::milliseconds(0));
    bool takeInfo(const std::optional<docproto::Message>& m);

    RendererClient& renderer_;
    bool open_ = false;
    bool lost_ = false;
    docproto::DocInfo info_;
    std::vector<docproto::Rect> invalid_;
    std::string error_;
};

}  // namespace documents
