// ClientConnection: the viewer's decoding core. Reads the sharing byte stream (init
// messages, FramebufferUpdates in every encoding, Bell, ServerCutText) from an rdr::InStream
// and draws through a ViewerImage. The stream is hostile input: every size, position, run
// and index is checked before it is used, and memory stays bounded by the Limits.
// Owns its conversion tables and scratch buffers, not the image or the stream; one thread
// (the viewer thread) calls it, except stop flags passed to run.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "client/sharing/ViewerException.h"
#include "client/sharing/ViewerImage.h"
#include "client/sharing/rdr/InStream.h"
#include "client/sharing/rdr/JNIInStream.h"
#include "client/sharing/rfb/ColourConverter.h"
#include "client/sharing/rfb/PixelFormat.h"

class ClientConnection {
public:
    struct Limits {
        // Largest framebuffer accepted from an init message.
        std::int64_t maxPixels = std::int64_t(8192) * 8192;
        // Clipboard text and desktop name beyond these many characters are skipped.
        std::size_t maxCutTextChars = 1 << 20;
        std::size_t maxNameChars = 1024;
    };

    explicit ClientConnection(ViewerImage& image, ViewerEvents* events = nullptr);
    ClientConnection(ViewerImage& image, ViewerEvents* events, Limits limits);

    // Reads one message. A failure to read the type byte leaves the rdr::Exception as is
    // (the stream closed or ended); a failure inside the message becomes a QuietException;
    // bad content throws WarningException.
    void readMessage(rdr::InStream& in);

    // The reading loop: until stop is set, wait while the stream is closed, then read
    // messages; a closed stream whitens the image, warnings and quiet errors are reported
    // to the events and reading goes on with the next byte. Ends on stop or ErrorException.
    void run(rdr::JNIInStream& in, const std::atomic<bool>& stop,
             std::chrono::milliseconds closedPoll = std::chrono::milliseconds(100));

    bool hasFramebuffer() const { return hasFramebuffer_; }
    int width() const { return width_; }
    int height() const { return height_; }
    const rfb::PixelFormat& format() const { return format_; }
    const std::u16string& desktopName() const { return name_; }
    bool connected() const { return connected_.load(); }

private:
    void readInit(rdr::InStream& in);
    void readUpdate(rdr::InStream& in);
    void readCutText(rdr::InStream& in);
    void readRect(rdr::InStream& in, const rfb::Rect& r, std::int32_t encoding);
    void checkInside(const rfb::Rect& r) const;
    std::uint32_t readPixel(rdr::InStream& in);
    void readPixels(rdr::InStream& in, std::uint32_t* rgb, std::size_t n);
    void decodeRaw(rdr::InStream& in, const rfb::Rect& r);
    void decodeRRE(rdr::InStream& in, const rfb::Rect& r, bool compact);
    void decodeHextile(rdr::InStream& in, const rfb::Rect& r);
    void decodeZRLE(rdr::InStream& in, const rfb::Rect& r);
    std::uint32_t readCPixel(rdr::InStream& in);

    ViewerImage& image_;
    ViewerEvents* events_;
    Limits limits_;
    std::atomic<bool> connected_{false};
    bool hasFramebuffer_ = false;
    int width_ = 0, height_ = 0;
    rfb::PixelFormat format_;
    int bytesPerPixel_ = 0;
    int cpixelKind_ = 0;
    rfb::ColourConverter colours_;
    std::u16string name_;
    std::vector<std::uint8_t> receive_;
    std::vector<std::uint32_t> rgb_;
};
