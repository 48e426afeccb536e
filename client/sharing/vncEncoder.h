// vncEncoder: the base rectangle encoder (Raw) of the desktop-sharing host: translates a
// rectangle of the captured image to the wire format and writes its records, positions in
// screen coordinates. Owns its translation tables; used by one thread at a time (a client's
// update thread or the window-sharing host thread).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "client/sharing/ImageView.h"
#include "client/sharing/rfb/PixelFormat.h"
#include "client/sharing/rfb/Rect.h"
#include "client/sharing/rfb/Translator.h"

namespace rfb {
class RecordWriter;
}

// Encoding numbers of rectangle records.
namespace rfbenc {
constexpr std::int32_t raw = 0;
constexpr std::int32_t copyRect = 1;
constexpr std::int32_t rre = 2;
constexpr std::int32_t corre = 4;
constexpr std::int32_t hextile = 5;
constexpr std::int32_t zrle = 16;
}  // namespace rfbenc

class vncEncoder {
public:
    static constexpr std::size_t headerSize = 12;

    vncEncoder() = default;
    virtual ~vncEncoder() = default;
    vncEncoder(const vncEncoder&) = delete;
    vncEncoder& operator=(const vncEncoder&) = delete;

    virtual void initEncoder() {}
    // Worst-case bytes of the records for a w x h rect.
    virtual std::size_t requiredBufferSize(int w, int h);
    // Number of rectangle records encodeRect will write for rect.
    virtual int codedRectCount(const rfb::Rect& rect);
    // Translates rect of source into dest, rows packed.
    virtual void translateRect(const rfb::ImageView& source, std::uint8_t* dest, const rfb::Rect& rect);
    // Writes the records of rect into dest; returns the bytes written, 0 on failure (rect
    // outside the image, no translation, or dest too small).
    virtual std::size_t encodeRect(const rfb::ImageView& source, std::span<std::uint8_t> dest,
                                   const rfb::Rect& rect);

    // Runs job(0) .. job(n - 1), side by side where it can, and returns when all are done.
    using Runner = std::function<void(int n, const std::function<void(int)>& job)>;
    // Like encodeRect, with the work of the one rect spread over up to parts jobs given to
    // run, the records unchanged in form. Encoders that cannot spread encode on the caller.
    virtual std::size_t encodeRectSpread(const rfb::ImageView& source, std::span<std::uint8_t> dest,
                                         const rfb::Rect& rect, int /*parts*/, const Runner& /*run*/) {
        return encodeRect(source, dest, rect);
    }

    // True when encodeRect may run for several rects of one update at once.
    virtual bool reentrant() const { return false; }
    // zlib level and strategy for the encoders that deflate; the others ignore it.
    virtual void setCompression(int /*level*/, int /*strategy*/) {}

    // Selects the translation from the capture's format to the requested wire format.
    bool setTranslation(const rfb::PixelFormat& local, const rfb::PixelFormat& requested,
                        std::span<const rfb::PaletteEntry> systemPalette = {});
    const rfb::PixelFormat& effectiveFormat() const { return translator_.effective(); }
    const rfb::Translator& translator() const { return translator_; }
    int bitsPerPixel() const { return translator_.effective().bitsPerPixel; }
    int bytesPerPixel() const { return translator_.effective().bitsPerPixel / 8; }
    // Subtracted from every position written (the shared window's corner; 0 for the desktop).
    rfb::Point headerOrigin() const { return origin_; }

protected:
    void writeHeader(rfb::RecordWriter& out, const rfb::Rect& rect, std::int32_t encoding) const;
    // The Raw record, used by the others as their fallback.
    std::size_t encodeRaw(const rfb::ImageView& source, std::span<std::uint8_t> dest,
                          const rfb::Rect& rect);
    bool usable(const rfb::ImageView& source, const rfb::Rect& rect) const {
        return translator_.ready() && source.contains(rect);
    }

    rfb::Point origin_;
    rfb::Translator translator_;
};
