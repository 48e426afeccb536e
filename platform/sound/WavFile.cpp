/*
 * Reads WAV images as 8000 Hz mono 16-bit samples and writes such files while they grow.
 * parseSpeechWav walks the RIFF chunks up to the data chunk, checks the fmt fields, averages
 * channels to mono and resamples linearly; readSpeechWav loads a file into memory and prefixes its
 * errors with the path. WavWriter writes a 44-byte header with zero sizes, then after every append
 * rewrites the RIFF and data sizes and flushes, so a reader sees a valid file at each point.
 */
#include "platform/sound/WavFile.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/sound/SoundDevice.h"

namespace sound {

namespace {

// The top byte is widened before shifting so bit 31 is not shifted into a signed int.
uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// Files longer than this are refused rather than read into memory.
constexpr std::size_t kMaxWavBytes = 256u << 20;

}  // namespace

std::optional<std::vector<int16_t>> parseSpeechWav(std::span<const uint8_t> b, std::string& error) {
    if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVE", 4) != 0) {
        error = "not a RIFF/WAVE file";
        return std::nullopt;
    }
    std::optional<uint16_t> channels, bits, formatTag;
    uint32_t rate = 0;
    std::span<const uint8_t> data;
    bool haveData = false;
    std::size_t pos = 12;
    // Each chunk is an 8-byte header (id, 32-bit length) and a body padded to even length; e.g. a
    // 17-byte chunk at 12 puts the next one at 12 + 8 + 18 = 38.
    while (pos + 8 <= b.size()) {
        const uint32_t len = le32(b.data() + pos + 4);
        const std::size_t body = pos + 8;
        const std::size_t avail = b.size() - body;
        if (std::memcmp(b.data() + pos, "fmt ", 4) == 0) {
            // Both the declared length and the bytes present must cover the 16 fields read below.
            if (len < 16 || avail < 16) {
                error = "fmt chunk too short";
                return std::nullopt;
            }
            formatTag = le16(b.data() + body);
            channels = le16(b.data() + body + 2);
            rate = le32(b.data() + body + 4);
            // Offset 14 is bits per sample, after tag, channels, rate, byte rate and block align.
            bits = le16(b.data() + body + 14);
        } else if (std::memcmp(b.data() + pos, "data", 4) == 0) {
            // A writer that stopped early leaves a size larger than the file: take what is there.
            data = b.subspan(body, std::min<std::size_t>(len, avail));
            haveData = true;
            // Chunks after data are not read, so a fmt chunk placed after data is not found.
            break;
        }
        // A chunk whose length runs past the end stops the walk.
        if (len > avail) break;
        pos = body + len + (len & 1);
    }
    if (!formatTag || !haveData) {
        error = "no fmt or data chunk";
        return std::nullopt;
    }
    // 1 = PCM; 0xFFFE = extensible, accepted for PCM at 16 bits.
    if ((*formatTag != 1 && *formatTag != 0xFFFE) || *bits != 16) {
        error = "only 16-bit PCM is supported (format " + std::to_string(*formatTag) + ", " +
                std::to_string(*bits) + " bits)";
        return std::nullopt;
    }
    // Bounds: 1 to 8 channels and 1000 to 192000 Hz.
    if (*channels == 0 || *channels > 8 || rate < 1000 || rate > 192000) {
        error = "unsupported channel count " + std::to_string(*channels) + " or rate " + std::to_string(rate);
        return std::nullopt;
    }
    // Bytes that do not fill a whole frame are dropped; e.g. 7 bytes of stereo give one 4-byte
    // frame.
    const std::size_t frames = data.size() / (2u * *channels);
    std::vector<int16_t> mono(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        int32_t sum = 0;
        for (unsigned c = 0; c < *channels; ++c)
            sum += static_cast<int16_t>(le16(data.data() + 2 * (i * *channels + c)));
        // Integer average, truncated toward zero.
        mono[i] = static_cast<int16_t>(sum / static_cast<int32_t>(*channels));
    }
    if (rate == kSampleRate) return mono;
    // Linear interpolation to 8000 Hz: enough for speech that is coded with GSM afterwards.
    const std::size_t out = frames * kSampleRate / rate;
    std::vector<int16_t> resampled(out);
    for (std::size_t i = 0; i < out; ++i) {
        const double at = static_cast<double>(i) * rate / kSampleRate;
        const std::size_t k = static_cast<std::size_t>(at);
        const double f = at - static_cast<double>(k);
        // Sample k is blended with k + 1 by the fraction; k + 1 is clamped to the last frame at
        // the end.
        const double a = mono[std::min(k, frames - 1)], c = mono[std::min(k + 1, frames - 1)];
        resampled[i] = static_cast<int16_t>(a + (c - a) * f);
    }
    return resampled;
}

std::optional<std::vector<int16_t>> readSpeechWav(const std::string& path, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    std::vector<uint8_t> bytes;
    char buf[65536];
    // read fails on the last partial block but gcount still holds its bytes, so the loop takes
    // them before ending.
    while (in.read(buf, sizeof buf) || in.gcount() > 0) {
        bytes.insert(bytes.end(), buf, buf + in.gcount());
        // Checked after each 64 KiB block, so the refusal comes at most one block past the limit.
        if (bytes.size() > kMaxWavBytes) {
            error = path + ": larger than 256 MB";
            return std::nullopt;
        }
    }
    std::string why;
    auto samples = parseSpeechWav(bytes, why);
    if (!samples) error = path + ": " + why;
    return samples;
}

WavWriter::~WavWriter() {
    if (file_) std::fclose(file_);
}

bool WavWriter::open(const std::string& path, std::string& error) {
    // Reopening closes any previous file and restarts the sample count.
    if (file_) std::fclose(file_);
    samples_ = 0;
    file_ = std::fopen(path.c_str(), "wb");
    if (!file_) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    uint8_t h[44] = {};
    std::memcpy(h, "RIFF", 4);
    // 36 is the 44-byte header minus the 8 bytes of "RIFF" and this size, with an empty data
    // chunk.
    put32(h + 4, 36);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put32(h + 16, 16);
    put16(h + 20, 1);
    put16(h + 22, 1);
    put32(h + 24, kSampleRate);
    put32(h + 28, kBytesPerSecond);
    put16(h + 32, 2);
    put16(h + 34, 16);
    std::memcpy(h + 36, "data", 4);
    put32(h + 40, 0);
    if (std::fwrite(h, 1, sizeof h, file_) != sizeof h || std::fflush(file_) != 0) {
        error = path + ": " + std::strerror(errno);
        std::fclose(file_);
        file_ = nullptr;
        return false;
    }
    return true;
}

bool WavWriter::append(std::span<const int16_t> samples) {
    if (!file_) return false;
    // The data size field is 32 bits: stop growing before it overflows (about 37 hours).
    if ((samples_ + samples.size()) * 2 > 0xFFFFFFF0u - 36) return false;
    std::vector<uint8_t> bytes(samples.size() * 2);
    for (std::size_t i = 0; i < samples.size(); ++i) put16(bytes.data() + 2 * i, static_cast<uint16_t>(samples[i]));
    // The previous append left the position in the header, so each append seeks back to the end.
    if (std::fseek(file_, 0, SEEK_END) != 0 || std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size())
        return false;
    samples_ += samples.size();
    uint8_t size[4];
    // Example: after 800 samples the data size is 1600 and the RIFF size 1636.
    const uint32_t dataBytes = static_cast<uint32_t>(samples_ * 2);
    put32(size, 36 + dataBytes);
    bool ok = std::fseek(file_, 4, SEEK_SET) == 0 && std::fwrite(size, 1, 4, file_) == 4;
    put32(size, dataBytes);
    ok = ok && std::fseek(file_, 40, SEEK_SET) == 0 && std::fwrite(size, 1, 4, file_) == 4;
    return ok && std::fflush(file_) == 0;
}

}  // namespace sound
