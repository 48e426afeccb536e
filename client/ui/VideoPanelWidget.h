// VideoPanelWidget: the container of the video tiles in the frame's video column. It paints
// what the display logic (media::VideoPanel) keeps, through a QPainter-backed VideoPainter,
// and tells it when its own size changed so the tiles are laid out again.
//
// User-interface thread, except containerWidth and tilesChanged (media::VideoHost), which the
// video display thread calls; they only read an atomic and post an update.
#pragma once

#include <atomic>
#include <map>

#include <QWidget>

#include "client/media/video/VideoPainter.h"

namespace media {
class VideoPanel;
}

namespace ui {

class VideoPanelWidget : public QWidget, public media::VideoHost {
    Q_OBJECT
public:
    explicit VideoPanelWidget(media::VideoPanel& panel, QWidget* parent = nullptr);
    ~VideoPanelWidget() override;

    // media::VideoHost
    int containerWidth() override { return width_; }
    void tilesChanged() override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    media::VideoPanel& panel_;
    std::atomic<int> width_{0};
    std::atomic<bool> updatePosted_{false};
    std::map<uint16_t, const void*> tracedPictures_;  // the trace names each new picture once
};

}  // namespace ui
