// VideoPanel: the receiving half of video. It keeps one packet store per sending participant
// (the own picture is participant 0) and one tile per stream, in order of arrival: each tile
// decodes its packets on its own timer, paced by the sender's time steps, skips everything
// after a lost packet until the next key frame, and disappears after 5 seconds without
// packets. Tiles are 170 × 146 pixels in columns 172 pixels apart (rows 148), as many
// columns as the container's width holds.
//
// Threads: addPacket from the downlink thread (others' packets) and the capture thread (the
// own); start, stop, removeStream and containerResized from the controller's threads; paint
// on the user-interface thread; everything else on the display thread, which owns the tiles,
// their decoders and timers. Locks: the map lock, then a store's lock; the scene lock (what
// paint reads) stands alone. The listener is called without a lock held, the host under
// its own lock only.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "client/media/video/CommandQueue.h"
#include "client/media/video/VideoAlerts.h"
#include "client/media/video/VideoDecoder.h"
#include "client/media/video/VideoPacketStore.h"
#include "client/media/video/VideoPainter.h"
#include "client/session/UserStore.h"
#include "client/session/VideoWindowListener.h"

namespace media {

inline constexpr int kCreateCommand = 1065;
inline constexpr int kActivateCommand = 1067;
inline constexpr int kDeactivateCommand = 1068;
inline constexpr int kNewStreamCommand = 1069;
inline constexpr int kRemoveCommand = 1070;
inline constexpr int kLayoutCommand = 1071;  // the container's size changed

// What paint shows of one tile.
struct TileView {
    uint16_t participant = 0;
    Rect rect;
    std::u16string label;
    std::shared_ptr<const Picture> picture;  // none until the first picture
    uint32_t pictures = 0;                   // pictures decoded so far
    uint16_t lastSequence = 0;               // of the last packet taken into account
};

class VideoPanel {
public:
    static constexpr int kTileWidth = 170;
    static constexpr int kTileHeight = 146;
    static constexpr int kColumnStep = 172;
    static constexpr int kRowStep = 148;
    static constexpr std::size_t kMaxTiles = 100;
    static constexpr std::size_t kReceiveBufferSize = 500000;
    static constexpr std::size_t kLabelLength = 20;
    static constexpr uint64_t kExpiryMs = 5000;

    VideoPanel(session::UserStore* users, session::VideoWindowListener* listener, VideoAlerts* alerts = nullptr);
    ~VideoPanel();
    VideoPanel(const VideoPanel&) = delete;
    VideoPanel& operator=(const VideoPanel&) = delete;

    // The container; none: a 480-pixel-wide stand-in. Any thread; the host must outlive the
    // display thread or be replaced first.
    void setHost(VideoHost* host);
    void start();
    void stop();
    bool active() const { return active_; }

    void addPacket(uint16_t participant, std::span<const uint8_t> packet);
    void removeStream(uint16_t participant);
    void containerResized();

    // Draws every tile. User-interface thread.
    void paint(VideoPainter& painter) const;
    std::vector<TileView> tiles() const;
    std::size_t storedPackets(uint16_t participant) const;

    // The layout and the look, as pure functions.
    static int columnsFor(int containerWidth);
    static Rect tileRect(std::size_t index, int columns);
    static void paintTile(VideoPainter& painter, const TileView& tile);
    // When the packet taken at `now`, stamped `tick` by its sender, is drawn: at the sender's
    // pace less 20 ms per frame after the previous one (whose stamp was `previousTick` and
    // which was due at `due`), never before now; 10 ms from now for a stream's first packet.
    // A step beyond a second counts as a pause, so a bogus stamp cannot stall the tile.
    // Whether a packet is decoded: a key frame, or the one after the last (16-bit).
    static bool decodable(bool keyFrame, uint16_t sequence, uint16_t lastSequence) {
        return keyFrame || sequence == static_cast<uint16_t>(lastSequence + 1);
    }
    static uint64_t nextDue(std::optional<uint32_t> previousTick, uint32_t tick, uint64_t due, uint64_t now);

private:
    struct Tile {
        uint16_t participant = 0;
        std::optional<std::vector<uint8_t>> pending;
        std::optional<uint32_t> previousTick;
        uint64_t lastDraw = 0;
        uint16_t lastSequence = 0;
        uint64_t due = 0;  // 0 before the first packet
        std::optional<uint64_t> timerAt;
        VideoDecoder decoder;
        bool decoderFailed = false;
        std::u16string label;
        std::shared_ptr<const Picture> picture;
        uint32_t pictures = 0;
    };

    void run();
    void activate();
    void deactivate();
    void newStream(uint16_t participant);
    void removeTile(uint16_t participant);
    void tick(Tile& tile);
    void render(Tile& tile);
    void createDecoder(Tile& tile, int width, int height);
    void layout();
    void publish();
    Tile* find(uint16_t participant);
    int hostWidth();

    session::UserStore* users_;
    session::VideoWindowListener* listener_;
    VideoAlerts* alerts_;
    CommandQueue queue_;
    std::thread thread_;
    std::atomic<bool> active_{false};

    std::mutex hostMutex_;
    VideoHost* host_ = nullptr;

    mutable std::mutex mapMutex_;
    std::map<int16_t, std::unique_ptr<VideoPacketStore>> streams_;

    std::vector<std::unique_ptr<Tile>> tiles_;  // display thread only
    int columns_ = 4;

    mutable std::mutex sceneMutex_;
    std::vector<TileView> scene_;
};

}  // namespace media
