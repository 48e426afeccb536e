#include "client/sharing/EncoderManager.h"

#include "client/sharing/EncodeCoRRE.h"
#include "client/sharing/EncodeHexT.h"
#include "client/sharing/EncodeRRE.h"
#include "client/sharing/EncodeZRLE.h"

namespace {

template <template <class> class Enc>
std::unique_ptr<vncEncoder> make(EncoderManager::Family family) {
    if (family == EncoderManager::Family::window) return std::make_unique<Enc<WSEncoder>>();
    return std::make_unique<Enc<vncEncoder>>();
}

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
    if (current_) applyFormats();
}

bool EncoderManager::setRequestedFormat(const rfb::PixelFormat& requested) {
    requested_ = requested;
    return current_ ? applyFormats() : true;
}

bool EncoderManager::applyFormats() {
    if (!current_->setTranslation(local_, requested_, palette_)) return false;
    if (auto* ws = dynamic_cast<WSEncoder*>(current_)) ws->setOrigin(origin_);
    // Buffers change only with the size.
    const std::size_t outSize = current_->requiredBufferSize(width_, height_);
    if (output_.size() != outSize) output_.assign(outSize, 0);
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
    if (next) chosen = next.get();
    owned_ = std::move(next);
    current_ = chosen;
    encoding_ = encoding;
    current_->initEncoder();
    return applyFormats();
}

void EncoderManager::setOrigin(const rfb::Rect& window) {
    origin_ = window;
    if (auto* ws = dynamic_cast<WSEncoder*>(current_)) ws->setOrigin(window);
}

rfb::ImageView EncoderManager::imageView() const {
    return {image_.data(), width_, height_, width_ * local_.bytesPerPixel(), local_.bytesPerPixel()};
}

int EncoderManager::buildUpdate(const rfb::UpdateList& list, const rfb::ImageView& source,
                                std::vector<std::uint8_t>& out) {
    std::size_t headerAt = 0;
    int count = 0;
    int total = 0;
    auto startMessage = [&] {
        headerAt = out.size();
        out.insert(out.end(), {0, 0, 0, 0});
        count = 0;
    };
    auto room = [&](int more) {
        if (count + more > 0xFFFF) {
            putBE16(out, headerAt + 2, static_cast<std::uint16_t>(count));
            startMessage();
        }
    };
    startMessage();
    const rfb::Point origin = current_ ? current_->headerOrigin() : rfb::Point{};
    for (const rfb::Rect& r : list.copied) {
        room(1);
        const rfb::Rect srcRect = r.translate(-list.copyOffset);
        const std::uint16_t fields[] = {
            std::uint16_t(r.left - origin.x), std::uint16_t(r.top - origin.y), std::uint16_t(r.width()),
            std::uint16_t(r.height()),        0,                               1,
            std::uint16_t(srcRect.left - origin.x), std::uint16_t(srcRect.top - origin.y)};
        for (std::uint16_t f : fields) out.insert(out.end(), {std::uint8_t(f >> 8), std::uint8_t(f)});
        ++count;
        ++total;
    }
    if (current_) {
        for (const rfb::Rect& r : list.changed) {
            const int records = current_->codedRectCount(r);
            room(records);
            const std::size_t at = out.size();
            out.resize(at + current_->requiredBufferSize(r.width(), r.height()));
            const std::size_t n = current_->encodeRect(source, std::span(out).subspan(at), r);
            out.resize(at + n);
            if (n == 0) continue;  // a failed rect contributes no bytes and no count
            count += records;
            total += records;
        }
    }
    putBE16(out, headerAt + 2, static_cast<std::uint16_t>(count));
    return total;
}
