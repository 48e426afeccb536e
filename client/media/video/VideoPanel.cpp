/*
 * Runs the receiving side of video on one display thread driven by a command queue. Other threads
 * only post commands or push packets into per-participant stores; the display thread turns
 * commands into tile changes and tile timers into decoded pictures. Each tick decodes the packet
 * taken on the previous tick, takes at most one new packet and schedules the next tick from the
 * sender's stamps. After each change publish copies the tiles into a scene that paint reads under
 * its own lock, then asks the host to repaint.
 */
#include "client/media/video/VideoPanel.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "client/media/video/VideoPacketHeader.h"
#include "client/session/Clock.h"
#include "client/session/Trace.h"
#include "wire/Utf.h"

namespace media {

using session::trace;

namespace {

constexpr Rgb kTileColour{150, 220, 235};
constexpr int kDefaultContainerWidth = 480;

std::string number(uint16_t participant) { return std::to_string(participant); }

}  // namespace

VideoPanel::VideoPanel(session::UserStore* users, session::VideoWindowListener* listener, VideoAlerts* alerts)
    : users_(users), listener_(listener), alerts_(alerts) {}

VideoPanel::~VideoPanel() { stop(); }

void VideoPanel::setHost(VideoHost* host) {
    std::lock_guard lock(hostMutex_);
    host_ = host;
}

int VideoPanel::hostWidth() {
    std::lock_guard lock(hostMutex_);
    // With no host the layout uses 480 pixels, which gives 480 / 172 = 2 columns.
    return host_ ? host_->containerWidth() : kDefaultContainerWidth;
}

void VideoPanel::start() {
    if (thread_.joinable()) return;
    thread_ = std::thread([this] { run(); });
    while (!queue_.post(kCreateCommand)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    queue_.post(kActivateCommand);
}

void VideoPanel::stop() {
    if (!thread_.joinable()) return;
    // Deactivate is posted before quit so tiles are dropped and the listener is told. join then
    // waits for run to return.
    queue_.post(kDeactivateCommand);
    queue_.post(kQuitCommand);
    thread_.join();
}

void VideoPanel::addPacket(uint16_t participant, std::span<const uint8_t> packet) {
    // Packets that arrive while inactive, including before start, are dropped.
    if (!active_) return;
    if (packet.size() > kReceiveBufferSize) return;  // no tile could take it
    std::lock_guard lock(mapMutex_);
    // Stores are keyed by the participant number cast to signed 16 bits. Every lookup uses the
    // same cast, so numbers above 32767 still match.
    const auto key = static_cast<int16_t>(participant);
    auto it = streams_.find(key);
    if (it == streams_.end()) {
        if (streams_.size() >= kMaxTiles) return;  // no tile for it either
        it = streams_.emplace(key, std::make_unique<VideoPacketStore>()).first;
        // Only a participant's first packet creates a store and posts a tile request. The display
        // thread then decides whether a tile is made.
        queue_.post(kNewStreamCommand, participant);
    }
    it->second->addPacket(packet);
}

void VideoPanel::removeStream(uint16_t participant) { queue_.post(kRemoveCommand, participant); }
void VideoPanel::containerResized() { queue_.post(kLayoutCommand); }

std::size_t VideoPanel::storedPackets(uint16_t participant) const {
    std::lock_guard lock(mapMutex_);
    auto it = streams_.find(static_cast<int16_t>(participant));
    return it == streams_.end() ? 0 : it->second->size();
}

// ---- the display thread -----------------------------------------------------------------

void VideoPanel::run() {
    queue_.open();
    for (;;) {
        std::optional<uint64_t> earliest;
        // The wait ends at the earliest tile timer, or never if there are no timers, so either a
        // command or a due tick wakes the loop.
        for (const auto& t : tiles_)
            if (t->timerAt && (!earliest || *t->timerAt < *earliest)) earliest = t->timerAt;
        auto until = std::chrono::steady_clock::time_point::max();
        if (earliest) {
            const uint64_t now = session::tickMs();
            until = std::chrono::steady_clock::now() +
                    std::chrono::milliseconds(*earliest > now ? *earliest - now : 0);
        }
        if (auto c = queue_.waitUntil(until)) {
            switch (c->number) {
            case kCreateCommand: break;
            case kQuitCommand:
                // Quit tears down tiles and stores on the display thread and returns, which lets
                // stop's join finish. Commands still queued are not handled.
                deactivate();
                queue_.close();
                {
                    std::lock_guard lock(mapMutex_);
                    streams_.clear();
                }
                return;
            case kActivateCommand: activate(); break;
            case kDeactivateCommand: deactivate(); break;
            case kNewStreamCommand: newStream(static_cast<uint16_t>(c->param)); break;
            case kRemoveCommand: removeTile(static_cast<uint16_t>(c->param)); break;
            case kLayoutCommand: layout(); break;
            default: break;
            }
        }
        // The timers that are due; a tick may remove its tile, so go by number.
        const uint64_t now = session::tickMs();
        std::vector<uint16_t> due;
        for (const auto& t : tiles_)
            if (t->timerAt && *t->timerAt <= now) due.push_back(t->participant);
        for (uint16_t p : due)
            if (Tile* t = find(p)) {
                // The timer is cleared before tick, which sets a new one unless the panel is
                // inactive or the tile was removed.
                t->timerAt.reset();
                tick(*t);
            }
    }
}

VideoPanel::Tile* VideoPanel::find(uint16_t participant) {
    for (auto& t : tiles_)
        if (t->participant == participant) return t.get();
    return nullptr;
}

void VideoPanel::activate() {
    if (active_.exchange(true)) return;
    for (auto& t : tiles_) {
        // Every decoder starts at 160 × 120. render recreates it when a packet names another size.
        createDecoder(*t, 160, 120);
        tick(*t);
    }
    layout();
}

void VideoPanel::deactivate() {
    // The exchange makes a second deactivation, as from stop followed by quit, do nothing.
    if (!active_.exchange(false)) return;
    std::vector<uint16_t> removed;
    for (auto& t : tiles_) removed.push_back(t->participant);
    tiles_.clear();  // timers, decoders and pictures go with them
    publish();
    // The listener is called after publish, with no lock held.
    if (listener_)
        for (uint16_t p : removed) listener_->videoWindowRemoved(p);
}

void VideoPanel::newStream(uint16_t participant) {
    if (find(participant)) return;
    // At the limit the store is dropped too, so no packets are kept without a tile. A later packet
    // from the same participant creates a store and asks again.
    if (tiles_.size() >= kMaxTiles) {
        std::lock_guard lock(mapMutex_);
        streams_.erase(static_cast<int16_t>(participant));
        return;
    }
    auto tile = std::make_unique<Tile>();
    tile->participant = participant;
    if (users_) tile->label = users_->userName(participant);
    createDecoder(*tile, 160, 120);
    Tile& t = *tiles_.emplace_back(std::move(tile));
    trace("VideoPanel::tileAdded participant=" + number(participant) + " label=" + wire::utf16ToUtf8(t.label));
    // The first tick runs at once and sets the tile's timer.
    tick(t);
    layout();
    if (listener_) listener_->videoWindowAdded(participant);
}

void VideoPanel::removeTile(uint16_t participant) {
    auto it = std::find_if(tiles_.begin(), tiles_.end(), [&](const auto& t) { return t->participant == participant; });
    const bool had = it != tiles_.end();
    if (had) {
        tiles_.erase(it);
        layout();
    }
    {
        std::lock_guard lock(mapMutex_);
        // The store is erased even when no tile existed, so a stream still waiting for its tile is
        // cancelled too.
        streams_.erase(static_cast<int16_t>(participant));
    }
    if (had) {
        trace("VideoPanel::tileRemoved participant=" + number(participant));
        if (listener_) listener_->videoWindowRemoved(participant);
    }
}

// Example: previous stamp 1000 and stamp 1100 give a step of 100 − 20 = 80, so due 5000 becomes
// 5080. The signed 32-bit difference stays correct when the sender's tick wraps. Stamps less than
// 20 ms apart, or going backwards, give a negative step, and any result earlier than now becomes
// now.
uint64_t VideoPanel::nextDue(std::optional<uint32_t> previousTick, uint32_t tick, uint64_t due, uint64_t now) {
    if (!previousTick) return now + 10;
    int64_t step = static_cast<int32_t>(tick - *previousTick) - 20;
    step = std::min<int64_t>(step, 1000);
    const int64_t next = static_cast<int64_t>(due) + step;
    return next < static_cast<int64_t>(now) ? now : static_cast<uint64_t>(next);
}

void VideoPanel::tick(Tile& t) {
    if (!active_) return;
    const uint16_t participant = t.participant;
    // The packet taken on the previous tick is decoded now, at the time its due time set.
    if (t.pending) render(t);
    std::optional<std::vector<uint8_t>> packet;
    {
        std::lock_guard lock(mapMutex_);
        auto it = streams_.find(static_cast<int16_t>(participant));
        if (it != streams_.end()) packet = it->second->takePacket();
    }
    const uint64_t now = session::tickMs();
    uint64_t next;
    std::optional<VideoPacketView> view;
    if (packet) view = readVideoPacket(*packet);
    if (!view) {  // nothing, or nothing a tile could show
        next = now + 10;
        // Expiry counts from the last due time. With due 20000, a tick at 25000 sets next to
        // 25010; 5010 > 5000, so the tile goes. A tile that never got a readable packet has due 0
        // and is never expired here.
        if (t.due && next - std::min(next, t.due) > kExpiryMs) {
            // removeTile destroys t, so nothing may touch it after this call.
            removeTile(participant);
            return;
        }
    } else {
        // due advances from the previous due rather than from now, so the pace follows the
        // sender's stamps. previousTick is set only by render, so it belongs to the packet decoded
        // last.
        t.due = nextDue(t.previousTick, view->header.tick, t.due, now);
        t.pending = std::move(packet);
        next = t.due;
    }
    t.timerAt = std::max(next, now);
}

void VideoPanel::createDecoder(Tile& t, int width, int height) {
    t.decoder.destroy();
    if (t.decoder.create(width, height)) {
        t.decoderFailed = false;
        return;
    }
    t.decoderFailed = true;
    // decoderFailed stops render from retrying at an unchanged size.
    if (alerts_) alerts_->alert(kDecoderFailedText, kAlertCaption);
}

void VideoPanel::render(Tile& t) {
    // The packet is moved out before parsing, so pending is empty whatever happens below.
    const std::vector<uint8_t> packet = std::move(*t.pending);
    t.pending.reset();
    const auto view = readVideoPacket(packet);
    if (!view) return;
    const VideoPacketHeader& h = view->header;
    // The stamp and draw time are recorded even for packets that are then skipped or fail to
    // decode.
    t.previousTick = h.tick;
    t.lastDraw = session::tickMs();
    if (h.width != t.decoder.width() || h.height != t.decoder.height() || (!t.decoder.ready() && !t.decoderFailed))
        createDecoder(t, h.width, h.height);
    // After a lost packet nothing decodes until a key frame: the picture would be garbage.
    if (!decodable(h.keyFrame, h.sequence, t.lastSequence)) {
        if (session::traceEnabled())
            trace("VideoPanel::skipped participant=" + number(t.participant) + " seq=" + std::to_string(h.sequence));
        return;
    }
    if (t.decoder.decode(view->data)) {
        auto picture = std::make_shared<Picture>();
        picture->width = h.width;
        picture->height = h.height;
        picture->sequence = h.sequence;
        picture->tick = h.tick;
        picture->bgr.assign(t.decoder.picture().begin(), t.decoder.picture().end());
        // Swaps the top and bottom rows pairwise toward the middle; with an odd height the middle
        // row stays in place.
        if (h.flip) {
            const std::size_t row = static_cast<std::size_t>(h.width) * 3;
            for (int top = 0, bottom = h.height - 1; top < bottom; ++top, --bottom)
                std::swap_ranges(picture->bgr.begin() + std::ptrdiff_t(top * row),
                                 picture->bgr.begin() + std::ptrdiff_t((top + 1) * row),
                                 picture->bgr.begin() + std::ptrdiff_t(bottom * row));
        }
        t.picture = std::move(picture);
        ++t.pictures;
        if (session::traceEnabled()) {
            char line[128];
            std::snprintf(line, sizeof line, "VideoPanel::rendered participant=%u seq=%u key=%d tick=%u", t.participant,
                          h.sequence, h.keyFrame ? 1 : 0, h.tick);
            trace(line);
        }
    }
    // lastSequence advances after a failed decode too, so the next packet in order stays
    // decodable. Skipped packets return before this line, so one loss blocks decoding until a key
    // frame.
    t.lastSequence = h.sequence;
    publish();
}

// Example: 700 pixels gives 700 / 172 = 4 columns. Anything under 172, including 0 or a negative
// width, gives 1.
int VideoPanel::columnsFor(int containerWidth) { return std::max(1, containerWidth / kColumnStep); }

// Row-major order: index 5 with 2 columns lands in column 1, row 2, at x 172, y 296.
Rect VideoPanel::tileRect(std::size_t index, int columns) {
    const auto c = static_cast<std::size_t>(std::max(1, columns));
    return Rect{static_cast<int>(index % c) * kColumnStep, static_cast<int>(index / c) * kRowStep, kTileWidth, kTileHeight};
}

void VideoPanel::layout() {
    columns_ = columnsFor(hostWidth());
    publish();
}

void VideoPanel::publish() {
    std::vector<TileView> scene;
    scene.reserve(tiles_.size());
    // The scene copies labels and shares pictures, so paint never touches tiles_.
    for (std::size_t i = 0; i < tiles_.size(); ++i)
        scene.push_back(TileView{tiles_[i]->participant, tileRect(i, columns_), tiles_[i]->label, tiles_[i]->picture,
                                 tiles_[i]->pictures, tiles_[i]->lastSequence});
    {
        std::lock_guard lock(sceneMutex_);
        scene_ = std::move(scene);
    }
    // The scene lock is released before the host lock is taken, so the two are never held
    // together.
    std::lock_guard lock(hostMutex_);
    if (host_) host_->tilesChanged();
}

// ---- painting -----------------------------------------------------------------------------

std::vector<TileView> VideoPanel::tiles() const {
    std::lock_guard lock(sceneMutex_);
    return scene_;
}

void VideoPanel::paint(VideoPainter& painter) const {
    // Paints from a copy of the scene, so no lock is held while drawing.
    for (const TileView& t : tiles()) paintTile(painter, t);
}

void VideoPanel::paintTile(VideoPainter& painter, const TileView& t) {
    const Rect& r = t.rect;
    painter.fillRoundedRect(r, 10, kTileColour);
    // The label strip sits 126 pixels down, below the 160 × 120 picture inset by 5 pixels, and
    // shows at most 20 UTF-16 units.
    painter.drawText(Rect{r.x, r.y + 126, 170, 17}, std::u16string_view(t.label).substr(0, kLabelLength), Rgb{0, 0, 0});
    if (t.picture) painter.drawPicture(Rect{r.x + 5, r.y + 5, 160, 120}, *t.picture);
}

}  // namespace media
