// WAV files of the virtual sound device: reading speech as 8000 Hz mono 16-bit (other rates
// and channel counts are converted, other sample formats refused), and a writer that keeps
// the header up to date after every append so the file is readable while it grows.
// A WavWriter is used by one thread at a time.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace sound {

// The samples of `path` at 8000 Hz mono; none, with `error` set, when the file cannot be used.
std::optional<std::vector<int16_t>> readSpeechWav(const std::string& path, std::string& error);

// The samples of a WAV image in memory (the same rules).
std::optional<std::vector<int16_t>> parseSpeechWav(std::span<const uint8_t> bytes, std::string& error);

class WavWriter {
public:
    WavWriter() = default;
    ~WavWriter();
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    // Creates (or truncates) the file with an empty data chunk at 8000 Hz mono 16-bit.
    bool open(const std::string& path, std::string& error);
    bool isOpen() const { return file_ != nullptr; }
    // Appends samples and rewrites the two sizes of the header.
    bool append(std::span<const int16_t> samples);
    uint64_t samples() const { return samples_; }

private:
    std::FILE* file_ = nullptr;
    uint64_t samples_ = 0;
};

}  // namespace sound
