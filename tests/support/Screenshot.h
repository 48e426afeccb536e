// Screenshot: the whole screen of a test display as 8-bit RGB pixels, taken with ImageMagick's
// import and kept beside as PNG for people to look at; and readText for the logs the tests
// read. Any thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/ClientProgram.h"

namespace xtest {

// A file's whole content; empty when it cannot be read (a log not written yet).
inline std::string readText(const std::filesystem::path& file) {
    std::ifstream f(file);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

struct Screenshot {
    int width = 0, height = 0;  // 0 when the screen could not be taken
    std::vector<unsigned char> rgb;
    bool ok() const { return width > 0 && height > 0; }
    const unsigned char* at(int x, int y) const { return &rgb[(std::size_t(y) * width + x) * 3]; }
};

inline Screenshot screenshot(const std::string& display, const std::filesystem::path& png) {
    Screenshot s;
    const std::filesystem::path ppm = png.string() + ".ppm";
    if (!onDisplay(display, "import -window root -depth 8 '" + ppm.string() + "'")) return s;
    onDisplay(display, "convert '" + ppm.string() + "' '" + png.string() + "'");
    std::string magic;
    int max = 0;
    {
        std::ifstream f(ppm, std::ios::binary);
        f >> magic >> s.width >> s.height >> max;
        f.get();
        if (magic == "P6" && max == 255 && s.width > 0 && s.height > 0) {
            s.rgb.resize(std::size_t(s.width) * s.height * 3);
            f.read(reinterpret_cast<char*>(s.rgb.data()), static_cast<std::streamsize>(s.rgb.size()));
        }
    }
    std::filesystem::remove(ppm);
    if (s.rgb.empty()) s.width = s.height = 0;
    return s;
}

}  // namespace xtest
