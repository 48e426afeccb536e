// Reading and writing binary PPM (P6) images for sharecodec; pixels as 0x00RRGGBB.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct PpmImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;
};

// Returns an empty string on success, else what is wrong with the file.
std::string readPpm(const std::string& path, PpmImage& image);
std::string writePpm(const std::string& path, int width, int height, const std::vector<std::uint32_t>& pixels);
