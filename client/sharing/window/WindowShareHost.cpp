// DESIGN: the host thread owns the capture buffers, the encoder and the update buffer; the
// other threads touch only atomics and the wake-up. The update buffer is a fixed 4,000,000
// bytes: a rectangle whose worst case would not fit is cut into bands that do, and the
// message is sent and a new one begun whenever the next band's worst case would pass the end,
// so the buffer is never written past.
#include "client/sharing/window/WindowShareHost.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "client/session/Trace.h"
#include "client/sharing/EncoderManager.h"
#include "client/sharing/InitMessage.h"
#include "client/sharing/desktop/BlockCompare.h"
#include "client/sharing/rfb/SimpleUpdateTracker.h"

namespace windowshare {

namespace {

// The bare computer name: no colon, which would read as a desktop's display (ShareName).
std::u16string desktopName() {
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0 || host[0] == 0) return u"QVWP";
    std::u16string out;
    for (const char* p = host; *p && out.size() < 15; ++p)
        out.push_back(*p == ':' ? u'-' : static_cast<char16_t>(std::tolower(static_cast<unsigned char>(*p))));
    return out;
}

}  // namespace

WindowShareHost::WindowShareHost(session::DataSender& sender, relayframes::PaceClock& clock)
    : sender_(sender), clock_(clock), factory_(openX11WindowSource) {}

WindowShareHost::~WindowShareHost() { shutdown(); }

void WindowShareHost::shutdown() {
    stopLoop();
    std::lock_guard lock(threadMutex_);
    if (thread_.joinable()) thread_.join();
}

void WindowShareHost::targetDocumentWindow() {
    if (provider_) window_ = provider_();
}

void WindowShareHost::start() {
    std::lock_guard lock(threadMutex_);
    if (sharing_) return;
    // A thread told to stop ends after its cycle; its idle sleep needs mutex_, which is
    // therefore not held while waiting for it.
    if (thread_.joinable()) thread_.join();
    {
        std::lock_guard flags(mutex_);
        sharing_ = true;
        running_ = true;
    }
    thread_ = std::thread([this, w = window_.load()] { threadMain(w); });
}

void WindowShareHost::stopLoop() {
    {
        std::lock_guard lock(mutex_);
        sharing_ = false;
        running_ = false;
        resend_ = false;
    }
    wake_.notify_all();
}

void WindowShareHost::sendInitialScreenAgain() {
    resend_ = true;
    wake_.notify_all();
}

void WindowShareHost::sleepIdle() {
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, std::chrono::milliseconds(kIdleMs), [this] { return !sharing_ || resend_; });
}

void WindowShareHost::send(std::uint8_t firstType, std::span<const std::uint8_t> message) {
    relayframes::sendMessage(
        firstType, message, rate_,
        [this](std::uint8_t type, std::span<const std::uint8_t> chunk) { sender_.sendTypedData(type, 0, chunk); },
        clock_, bucket_);
}

void WindowShareHost::threadMain(unsigned long window) {
    std::unique_ptr<WindowSource> source = factory_ ? factory_(window) : nullptr;
    if (!source) {
        session::trace("WindowShareHost: the shared window cannot be captured");
        sharing_ = false;
        running_ = false;
        return;
    }
    // 1. Formats, name, encoder.
    const rfb::Rect screen = source->screen();
    const rfb::PixelFormat local = source->format();
    const rfb::PixelFormat wire = rfb::PixelFormat::forDepth(depth_);
    const std::u16string name = desktopName();
    const int bpp = local.bytesPerPixel();
    const int stride = screen.width() * bpp;
    std::vector<std::uint8_t> mainBuf(std::size_t(stride) * screen.height()), backBuf(mainBuf.size());
    EncoderManager encoder(EncoderManager::Family::window);
    encoder.setLocalFormat(local, screen.width(), screen.height());
    encoder.setRequestedFormat(wire);
    if (!encoder.selectEncoding(16)) {
        session::trace("WindowShareHost: no ZRLE encoder for these formats");
        sharing_ = false;
        running_ = false;
        return;
    }
    rfb::SimpleUpdateTracker tracker;
    tracker.setCopyEnabled(true);
    rfb::Region watched, poll;
    std::vector<std::uint8_t> update(kUpdateBufferSize);

    // 2, 3. The rectangle and the first init.
    rfb::Rect last{0, 0, 100, 100};
    if (auto r = source->state().rect) last = r->intersect(screen).isEmpty() ? last : r->intersect(screen);
    auto sendInit = [&](std::uint8_t type) {
        const auto init = rfb::initMessage(last.width(), last.height(), wire, name);
        send(type, init);
        ++inits_;
    };
    sendInit(relayframes::kInit);
    resend_ = false;
    bool fullUpdate = true;

    while (sharing_) {
        ++cycles_;
        // 4.1 A join: the init again and a full picture.
        if (resend_.exchange(false)) {
            sendInit(relayframes::kInit);
            fullUpdate = true;
        }
        // 4.2 Hidden or behind another application: nothing.
        const WindowSource::State state = source->state();
        if (!state.visible || !state.inFront) {
            sleepIdle();
            continue;
        }
        // 4.3 Size and position.
        if (state.rect) {
            const rfb::Rect clipped = state.rect->intersect(screen);
            if (!clipped.isEmpty()) {
                poll.addRect(clipped);
                if (clipped.width() != last.width() || clipped.height() != last.height()) {
                    last = clipped;
                    sendInit(relayframes::kLast);
                    fullUpdate = true;
                } else if (clipped.left != last.left || clipped.top != last.top) {
                    last = clipped;
                    fullUpdate = true;
                }
            }
        }
        // Only the window's current area counts; an area it left is not its picture.
        poll.assignIntersect(rfb::Region(last));
        // 4.4 Positions relative to the window.
        encoder.setOrigin(last);
        // 4.5, 4.6 Grab and compare.
        rfb::Region changed;
        for (const rfb::Rect& r : poll.rects()) {
            if (!source->grab(r, mainBuf.data(), stride)) continue;
            capture::FrameBuffers fb{mainBuf.data(), backBuf.data(), screen.width(), screen.height(), stride, bpp};
            if (fullUpdate) {
                changed.addRect(r);
                for (int y = r.top; y < r.bottom; ++y)
                    std::memcpy(backBuf.data() + std::size_t(y) * stride + std::size_t(r.left) * bpp,
                                mainBuf.data() + std::size_t(y) * stride + std::size_t(r.left) * bpp,
                                std::size_t(r.width()) * bpp);
            } else {
                capture::compareBlocks(fb, r, changed);
            }
        }
        if (!changed.isEmpty()) tracker.addChanged(changed);
        // 4.7
        watched.assignUnion(poll);
        // 4.8 Nothing new inside the window: sleep.
        if (tracker.changedRegion().intersect(watched).isEmpty()) {
            poll.clear();
            sleepIdle();
            continue;
        }
        // 4.9 Take what changed inside the window.
        poll = watched;
        watched.clear();
        rfb::SimpleUpdateTracker local;
        tracker.flushTo(local, poll);
        tracker.clearAll();
        auto& image = encoder.imageCopy();
        const std::vector<rfb::Rect> rects = local.changedRegion().rects();
        for (const rfb::Rect& r : rects)
            for (int y = r.top; y < r.bottom; ++y)
                std::memcpy(image.data() + std::size_t(y) * stride + std::size_t(r.left) * bpp,
                            backBuf.data() + std::size_t(y) * stride + std::size_t(r.left) * bpp,
                            std::size_t(r.width()) * bpp);
        // 4.10 Encode into the bounded buffer, cutting bands and messages so nothing passes
        // its end.
        vncEncoder* enc = encoder.encoder();
        const rfb::ImageView view = encoder.imageView();
        std::size_t at = 4;
        int count = 0;
        auto flush = [&] {
            if (count == 0) return;
            update[0] = 0;
            update[1] = 0;
            update[2] = std::uint8_t(count >> 8);
            update[3] = std::uint8_t(count);
            send(relayframes::kFirst, std::span(update).first(at));
            ++updates_;
            at = 4;
            count = 0;
        };
        for (const rfb::Rect& r : rects) {
            // The tallest band whose worst case fits an empty buffer.
            int band = r.height();
            while (band > 1 && enc->requiredBufferSize(r.width(), band) + 4 > kUpdateBufferSize) band /= 2;
            for (int top = r.top; top < r.bottom; top += band) {
                const rfb::Rect piece{r.left, top, r.right, std::min(r.bottom, top + band)};
                const std::size_t need = enc->requiredBufferSize(piece.width(), piece.height());
                const int records = enc->codedRectCount(piece);
                if (need + 4 > kUpdateBufferSize) continue;  // a single row wider than the buffer: never here
                if (at + need > kUpdateBufferSize || count + records > 0xFFFF) flush();
                const std::size_t n = enc->encodeRect(view, std::span(update).subspan(at, need), piece);
                if (n == 0) continue;
                at += n;
                count += records;
            }
        }
        flush();
        poll.clear();
        fullUpdate = false;
        // 4.11 No sleep after an update.
    }
    running_ = false;
}

}  // namespace windowshare
