// RgbImage: an in-memory ViewerImage (0x00RRGGBB per pixel) for tools, tests and headless
// viewers. Owns its pixels; no lock, so one thread at a time.
#pragma once

#include <vector>

#include "client/sharing/ViewerImage.h"

class RgbImage : public ViewerImage {
public:
    bool resize(int width, int height) override;
    void fillWhite() override;
    void fillRect(const rfb::Rect& rect, std::uint32_t rgb) override;
    void setPixels(const rfb::Rect& rect, const std::uint32_t* rgb) override;
    void copyRect(const rfb::Rect& dest, rfb::Point source) override;

    int width() const { return width_; }
    int height() const { return height_; }
    std::uint32_t at(int x, int y) const { return pixels_[std::size_t(y) * width_ + x]; }
    const std::vector<std::uint32_t>& pixels() const { return pixels_; }
    int updates() const { return updates_; }
    void updateDone() override { ++updates_; }

private:
    int width_ = 0, height_ = 0;
    int updates_ = 0;
    std::vector<std::uint32_t> pixels_;
};
