/*
 * Picks and owns the encoder for each selected encoding, keeps its pixel translation and buffers
 * in step with the formats, and builds FramebufferUpdate messages. setLocalFormat,
 * setRequestedFormat and selectEncoding all lead to applyFormats, which needs an encoder to be
 * selected. buildUpdate writes the CopyRect records first. It then cuts the changed rects into
 * pieces, encodes each piece into its own scratch slot, either on the pool or on the caller, and
 * appends the slots in order. A new message is opened whenever the 16-bit record count would
 * overflow. The ZRLE encoder is kept across switches; other encoders are made anew on each
 * selection.
 */
#include "client/sharing/EncoderManager.h"

#include "client/sharing/EncodeCoRRE.h"
#include "client/sharing/EncodeHexT.h"
#include "client/sharing/EncodeRRE.h"
#include "client/sharing/EncodeZRLE.h"
#include "client/sharing/rdr/Exception.h"

#include <algorithm>
#include <memory>
#include <new>

namespace {

// Rects of at least this many pixels are worth cutting into bands or spreading.
constexpr long kSpreadPixels = 2 * 256 * 256;

// Builds the WSEncoder-based instantiation for the window family and the vncEncoder-based one
// otherwise.
template <template <class> class Enc>
std::unique_ptr<vncEncoder> make(EncoderManager::Family family) {
    if (family == EncoderManager::Family::window) return std::make_unique<Enc<WSEncoder>>();
    return std::make_unique<Enc<vncEncoder>>();
}

// Writes v big-endian at index at, which must already exist; 0x1234 gives 0x12 then 0x34.
void putBE16(std::vector<std::uint8_t>& out, std::size_t at, std::uint16_t v) {
    out[at] = std::uint8_t(v >> 8);
    out[at + 1] = std::uint8_t(v);
}

}  // namespace

EncoderManager::EncoderManager(Family family) : family_(family) {}
EncoderManager::~EncoderManager() = default;

void EncoderManager::setLocalFormat(const rfb::PixelFormat& local, int width, int height,
                                    std::span<const rfb::PaletteEntry> palette) {
    local_ = local;
    palette_.assign(palette.begin(), palette.end());
    width_ = width;
    height_ = height;
    // Only with an encoder selected, since applyFormats dereferences current_; its result is
    // dropped here.
    if (current_) applyFormats();
}

bool EncoderManager::setRequestedFormat(const rfb::PixelFormat& requested) {
    requested_ = requested;
    // Before any encoding is selected, the format is only stored and accepted; it is checked when
    // selectEncoding calls applyFormats.
    return current_ ? applyFormats() : true;
}

bool EncoderManager::applyFormats() {
    if (!current_->setTranslation(local_, requested_, palette_)) return false;
    // Reapplied here so that a newly selected window encoder picks up the origin stored earlier by
    // setOrigin.
    if (auto* ws = dynamic_cast<WSEncoder*>(current_)) ws->setOrigin(origin_);
    // Buffers change only with the size.
    const std::size_t outSize = current_->requiredBufferSize(width_, height_);
    if (output_.size() != outSize) output_.assign(outSize, 0);
    // For example, 1920 x 1080 at 4 bytes per pixel needs 8,294,400 bytes.
    const std::size_t imageSize = std::size_t(width_) * height_ * local_.bytesPerPixel();
    if (image_.size() != imageSize) image_.assign(imageSize, 0);
    return true;
}

bool EncoderManager::selectEncoding(int encoding) {
    std::unique_ptr<vncEncoder> next;
    vncEncoder* chosen = nullptr;
    switch (encoding) {
        case rfbenc::raw:
            next = family_ == Family::window ? std::make_unique<WSEncoder>() : std::make_unique<vncEncoder>();
            break;
        case rfbenc::rre: next = make<EncodeRRE>(family_); break;
        case rfbenc::corre: next = make<EncodeCoRRE>(family_); break;
        case rfbenc::hextile: next = make<EncodeHexT>(family_); break;
        case rfbenc::zrle:
            // If construction throws rdr::Exception, the method returns before current_ or owned_
            // change, so the previous encoder stays in use.
            if (!zrle_) {
                try {
                    zrle_ = make<EncodeZRLE>(family_);
                } catch (const rdr::Exception&) {
                    return false;
                }
            }
            chosen = zrle_.get();
            break;
        default: return false;
    }
    // For ZRLE, next is null, so owned_ is emptied (freeing any previous non-ZRLE encoder) and
    // current_ points at the kept zrle_; chosen must be read before next is moved.
    if (next) chosen = next.get();
    owned_ = std::move(next);
    current_ = chosen;
    encoding_ = encoding;
    // Every switch reinitialises the encoder, the kept ZRLE one included, and gives it the stored
    // compression before the formats are applied.
    current_->initEncoder();
    current_->setCompression(level_, strategy_);
    return applyFormats();
}

void EncoderManager::setOrigin(const rfb::Rect& window) {
    origin_ = window;
    if (auto* ws = dynamic_cast<WSEncoder*>(current_)) ws->setOrigin(window);
}

rfb::ImageView EncoderManager::imageView() const {
    return {image_.data(), width_, height_, width_ * local_.bytesPerPixel(), local_.bytesPerPixel()};
}

void EncoderManager::setEncodeThreads(int workers) {
    workers = std::max(0, workers);
    // The pool is sized by the worker count, so a change drops it and the next parallel update
    // builds a new one.
    if (workers != workers_) pool_.reset();
    workers_ = workers;
}

void EncoderManager::setCompression(int level, int strategy) {
    level_ = level;
    strategy_ = strategy;
    // Only the kept ZRLE encoder is told now; any encoder gets these values on its next
    // selectEncoding.
    if (zrle_) zrle_->setCompression(level, strategy);
}

// With encoding threads, rects of many pixels are cut into bands of whole 64-row tile rows,
// one per thread, so a single full-screen rect keeps them all busy. Every band is an
// independent record, which costs a little (each zlib stream starts without history).
std::vector<rfb::Rect> EncoderManager::parallelPieces(const std::vector<rfb::Rect>& rects) const {
    constexpr int kTileRows = 64;
    constexpr long kMinPixels = 256 * 256;
    if (!split_ || workers_ == 0 || !current_ || !current_->reentrant()) return rects;
    std::vector<rfb::Rect> pieces;
    const int runners = workers_ + 1;
    for (const rfb::Rect& r : rects) {
        // Rects under 131,072 pixels or under 128 rows stay whole.
        if (static_cast<long>(r.width()) * r.height() < 2 * kMinPixels || r.height() < 2 * kTileRows) {
            pieces.push_back(r);
            continue;
        }
        // For example, 1920 x 1080 with 4 workers gives min(5, 31) = 5 bands; the step of 216 rows
        // rounds up to 256, giving bands at rows 0, 256, 512, 768 and 1024, the last only 56 rows
        // high.
        const int bands = std::min<int>(runners, static_cast<int>(static_cast<long>(r.width()) * r.height() / kMinPixels));
        int step = (r.height() + bands - 1) / bands;
        step = (step + kTileRows - 1) / kTileRows * kTileRows;
        for (int y = r.top; y < r.bottom; y += step) pieces.push_back({r.left, y, r.right, std::min(r.bottom, y + step)});
    }
    return pieces;
}

int EncoderManager::buildUpdate(const rfb::UpdateList& list, const rfb::ImageView& source,
                                std::vector<std::uint8_t>& out) {
    std::size_t headerAt = 0;
    int count = 0;
    int total = 0;
    // Reserves the 4-byte header; bytes 2 and 3 take the record count once the message is closed.
    auto startMessage = [&] {
        headerAt = out.size();
        out.insert(out.end(), {0, 0, 0, 0});
        count = 0;
    };
    // Closes the current message with its count and opens another when adding more records would
    // pass 65,535.
    auto room = [&](int more) {
        if (count + more > 0xFFFF) {
            putBE16(out, headerAt + 2, static_cast<std::uint16_t>(count));
            startMessage();
        }
    };
    startMessage();
    // Window encoders report their own origin, so record positions are written relative to it.
    const rfb::Point origin = current_ ? current_->headerOrigin() : rfb::Point{};
    for (const rfb::Rect& r : list.copied) {
        room(1);
        const rfb::Rect srcRect = r.translate(-list.copyOffset);
        // The encoding field is the pair 0, 1, a 32-bit value of 1 (CopyRect), followed by the
        // source position.
        const std::uint16_t fields[] = {
            std::uint16_t(r.left - origin.x), std::uint16_t(r.top - origin.y), std::uint16_t(r.width()),
            std::uint16_t(r.height()),        0,                               1,
            std::uint16_t(srcRect.left - origin.x), std::uint16_t(srcRect.top - origin.y)};
        for (std::uint16_t f : fields) out.insert(out.end(), {std::uint8_t(f >> 8), std::uint8_t(f)});
        ++count;
        ++total;
    }
    if (current_) {
        const std::vector<rfb::Rect> pieces = parallelPieces(list.changed);
        if (scratch_.size() < pieces.size()) scratch_.resize(pieces.size());
        // One large rect left whole (no bands on this link): its deflating is spread over the
        // pool within its one record, which costs next to no bytes.
        const bool spread = pieces.size() == 1 && workers_ > 0 && current_->reentrant() &&
                            static_cast<long>(pieces[0].width()) * pieces[0].height() >= kSpreadPixels;
        if (spread && !pool_) pool_ = std::make_unique<EncodePool>(workers_);
        const vncEncoder::Runner runner = [this](int n, const std::function<void(int)>& job) { pool_->run(n, job); };
        auto encodeOne = [&](int i) {
            const rfb::Rect& r = pieces[i];
            Scratch& s = scratch_[i];
            // Zeroed first so that a throw leaves the piece marked as failed.
            s.size = 0;
            try {
                const std::size_t need = current_->requiredBufferSize(r.width(), r.height());
                if (s.capacity < need) {
                    // Freed before allocating, so the old buffer is released first and capacity
                    // reads 0 if the allocation throws.
                    s.data.reset();
                    s.capacity = 0;
                    s.data = std::make_unique_for_overwrite<std::uint8_t[]>(need);
                    s.capacity = need;
                }
                s.size = spread ? current_->encodeRectSpread(source, {s.data.get(), need}, r, workers_ + 1, runner)
                                : current_->encodeRect(source, {s.data.get(), need}, r);
            } catch (const std::bad_alloc&) {
                s.size = 0;  // left out like any failed rect
            }
        };
        // Counts are taken serially on the caller before the pool runs; each job then writes only
        // its own scratch slot.
        if (pieces.size() > 1 && current_->reentrant() && workers_ > 0) {
            for (std::size_t i = 0; i < pieces.size(); ++i) scratch_[i].records = current_->codedRectCount(pieces[i]);
            if (!pool_) pool_ = std::make_unique<EncodePool>(workers_);
            pool_->run(static_cast<int>(pieces.size()), encodeOne);
        } else {
            // CoRRE settles its tile size in codedRectCount from what the rect before it gave,
            // so counting and encoding alternate.
            for (std::size_t i = 0; i < pieces.size(); ++i) {
                scratch_[i].records = current_->codedRectCount(pieces[i]);
                encodeOne(static_cast<int>(i));
            }
        }
        // Appended in piece order, so the output does not depend on which thread finished first.
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            const Scratch& s = scratch_[i];
            if (s.size == 0) continue;  // a failed rect contributes no bytes and no count
            room(s.records);
            out.insert(out.end(), s.data.get(), s.data.get() + s.size);
            count += s.records;
            total += s.records;
        }
        // Many small pieces leave many small buffers; only a few large ones are worth keeping.
        if (scratch_.size() > 16) scratch_.resize(16);
    }
    // Closes the last message; total may exceed the count here when the update was split across
    // several messages.
    putBE16(out, headerAt + 2, static_cast<std::uint16_t>(count));
    return total;
}
