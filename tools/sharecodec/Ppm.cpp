/*
 * Loads binary PPM (P6) files into 0x00RRGGBB pixels and saves pixels back as P6 with maxval 255.
 * readPpm parses width, height and maxval with nextNumber and checks them and the data length
 * before storing anything into image. Samples with a maxval below 255 are scaled to 0..255.
 */
#include "tools/sharecodec/Ppm.h"

#include <cctype>
#include <fstream>
#include <iterator>

namespace {

// Next header token, skipping whitespace and comments; -1 when none or not a number.
long nextNumber(const std::string& data, std::size_t& pos) {
    // A '#' runs to the end of its line; the loop repeats so that whitespace and comments may
    // alternate.
    for (;;) {
        while (pos < data.size() && std::isspace(static_cast<unsigned char>(data[pos]))) ++pos;
        if (pos < data.size() && data[pos] == '#') {
            while (pos < data.size() && data[pos] != '\n') ++pos;
            continue;
        }
        break;
    }
    long v = 0;
    std::size_t digits = 0;
    // At most nine digits are read, so the value fits in a long. For example, "12x" gives 12 with
    // pos left at the 'x'.
    while (pos < data.size() && std::isdigit(static_cast<unsigned char>(data[pos])) && digits < 9) {
        v = v * 10 + (data[pos++] - '0');
        ++digits;
    }
    return digits ? v : -1;
}

}  // namespace

std::string readPpm(const std::string& path, PpmImage& image) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "cannot open " + path;
    const std::string data((std::istreambuf_iterator<char>(in)), {});
    if (data.size() < 2 || data[0] != 'P' || data[1] != '6') return path + ": not a binary PPM (P6) file";
    std::size_t pos = 2;
    const long w = nextNumber(data, pos);
    const long h = nextNumber(data, pos);
    const long maxval = nextNumber(data, pos);
    if (w <= 0 || h <= 0 || maxval <= 0) return path + ": bad PPM header";
    if (maxval > 255) return path + ": only 8-bit PPM (maxval up to 255) is supported";
    if (w > 65535 || h > 65535) return path + ": image larger than 65535 pixels on a side";
    // Exactly one whitespace byte separates maxval from the raster, so only that byte is skipped;
    // any whitespace byte after it is pixel data.
    if (pos >= data.size() || !std::isspace(static_cast<unsigned char>(data[pos]))) return path + ": bad PPM header";
    ++pos;
    const std::size_t need = std::size_t(w) * std::size_t(h) * 3;
    // Subtracting from the size avoids overflow in the check, as pos is at most data.size() here.
    if (data.size() - pos < need) return path + ": truncated pixel data";
    // image is written only once the header and data length are known good, so on any error it
    // stays as it was passed in.
    image.width = static_cast<int>(w);
    image.height = static_cast<int>(h);
    image.pixels.resize(std::size_t(w) * std::size_t(h));
    const auto* p = reinterpret_cast<const unsigned char*>(data.data() + pos);
    for (std::size_t i = 0; i < image.pixels.size(); ++i, p += 3) {
        // Rounds to the nearest 8-bit level. For example, maxval 15 maps 7 to (1785 + 7) / 15 =
        // 119 and 15 to 255.
        auto scale = [&](unsigned v) { return maxval == 255 ? v : (v * 255 + maxval / 2) / maxval; };
        image.pixels[i] = scale(p[0]) << 16 | scale(p[1]) << 8 | scale(p[2]);
    }
    return {};
}

// pixels must hold width * height values row by row, and only the low 24 bits of each are written.
// The stream state after all rows decides success.
std::string writePpm(const std::string& path, int width, int height, const std::vector<std::uint32_t>& pixels) {
    std::ofstream out(path, std::ios::binary);
    if (!out) return "cannot write " + path;
    out << "P6\n" << width << ' ' << height << "\n255\n";
    std::vector<char> row(std::size_t(width) * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::uint32_t v = pixels[std::size_t(y) * width + x];
            row[x * 3] = static_cast<char>(v >> 16);
            row[x * 3 + 1] = static_cast<char>(v >> 8);
            row[x * 3 + 2] = static_cast<char>(v);
        }
        out.write(row.data(), static_cast<std::streamsize>(row.size()));
    }
    return out ? std::string() : "write failed: " + path;
}
