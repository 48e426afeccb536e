// EncoderManager: one viewer client's (or the window-sharing host's) choice of encoder, its
// formats and buffers, and the builder of complete FramebufferUpdate messages. Owns the
// current encoder, the kept ZRLE encoder and the buffers; used by one thread at a time.
#pragma once

#include <memory>
#include <span>
#include <vector>

#include "client/sharing/EncodePool.h"
#include "client/sharing/ImageView.h"
#include "client/sharing/WSEncoder.h"
#include "client/sharing/rfb/UpdateList.h"

class EncoderManager {
public:
    enum class Family { desktop, window };

    explicit EncoderManager(Family family = Family::desktop);
    ~EncoderManager();

    // The capture's format and size (bytes per row of the capture image), and its palette
    // for palette-based screens.
    void setLocalFormat(const rfb::PixelFormat& local, int width, int height,
                        std::span<const rfb::PaletteEntry> palette = {});
    // The client's wanted wire format; reselects the translation of the current encoder.
    bool setRequestedFormat(const rfb::PixelFormat& requested);
    // 0 Raw, 2 RRE, 4 CoRRE, 5 Hextile, 16 ZRLE; false for anything else or when the
    // formats cannot be translated.
    bool selectEncoding(int encoding);
    int encoding() const { return encoding_; }
    vncEncoder* encoder() const { return current_; }
    // Window-relative positions for the window family.
    void setOrigin(const rfb::Rect& window);

    // The capture-sized image copy the encoders read from (local format, packed rows).
    std::vector<std::uint8_t>& imageCopy() { return image_; }
    rfb::ImageView imageView() const;

    // Appends a complete update for list to out: header, CopyRect records, then the records
    // of every changed rect. Records whose encoding fails are left out of the count; an
    // update with more records than the 16-bit count allows is sent as several messages.
    // Returns the number of records written.
    int buildUpdate(const rfb::UpdateList& list, const rfb::ImageView& source, std::vector<std::uint8_t>& out);

    std::size_t outputBufferSize() const { return output_.size(); }

    // Encoding threads besides the caller for encoders that allow it (ZRLE): the rects of
    // one update are encoded side by side; 0 encodes on the caller alone. Defaults to
    // EncodePool::defaultWorkers(). With band splitting on, large rects are cut into bands
    // of whole tile rows, each its own record, so that one full screen uses them all; with
    // it off, an update of one large rect is spread over them within its one record
    // (vncEncoder::encodeRectSpread), for next to no bytes.
    void setEncodeThreads(int workers);
    // Whether large rects are cut into bands for the encoding threads (on by default).
    void setBandSplitting(bool on) { split_ = on; }
    // zlib level and strategy of the deflating encoders.
    void setCompression(int level, int strategy);

private:
    bool applyFormats();
    std::vector<rfb::Rect> parallelPieces(const std::vector<rfb::Rect>& rects) const;

    Family family_;
    int encoding_ = -1;
    vncEncoder* current_ = nullptr;
    std::unique_ptr<vncEncoder> owned_;  // the current encoder unless it is the ZRLE one
    std::unique_ptr<vncEncoder> zrle_;   // made once, kept across switches
    rfb::PixelFormat local_ = rfb::PixelFormat::rgb888();
    rfb::PixelFormat requested_ = rfb::PixelFormat::wire16();
    std::vector<rfb::PaletteEntry> palette_;
    int width_ = 0, height_ = 0;
    rfb::Rect origin_;
    std::vector<std::uint8_t> output_;
    std::vector<std::uint8_t> image_;
    // A rect's records before they join the update, one per piece; kept between updates so
    // that a full screen does not allocate and clear its worst-case size every time.
    struct Scratch {
        std::unique_ptr<std::uint8_t[]> data;
        std::size_t capacity = 0;
        std::size_t size = 0;
        int records = 0;
    };
    std::vector<Scratch> scratch_;
    int workers_ = EncodePool::defaultWorkers();
    std::unique_ptr<EncodePool> pool_;  // made on first parallel update
    int level_ = -1, strategy_ = 0;
    bool split_ = true;
};
