/*
 * Builds the documents the renderer tests open, once per test program, in a fresh temporary
 * folder. The flat OpenDocument texts, a line of plain text and a CSV are written as they are, and
 * a BMP is built byte by byte. A single run of the renderer program in its --convert mode then
 * turns the flat files into pptx, ppt, docx, xlsx and odg, and makes the chart workbook from
 * "new:chart". files() keeps the result in a function-local static, so later calls reuse the same
 * folder, and the Files destructor deletes the folder when that static is destroyed at exit.
 */
#include "client/documents/tests/Fixtures.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

// Passed to posix_spawn so the renderer inherits the test's environment, MARIVOLTE_LO_PROGRAM
// included when it is set.
extern char** environ;

namespace docfixtures {

namespace {

// Three pages, each holding one solid, unstroked rectangle of 28 × 15.75 cm at the origin;
// converted twice, to the pptx and to the ppt deck.
constexpr const char* kSlides = R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.presentation">
<office:automatic-styles>
<style:style style:name="c1" style:family="graphic"><style:graphic-properties draw:fill="solid" draw:fill-color="#ff0000" draw:stroke="none"/></style:style>
<style:style style:name="c2" style:family="graphic"><style:graphic-properties draw:fill="solid" draw:fill-color="#00ff00" draw:stroke="none"/></style:style>
<style:style style:name="c3" style:family="graphic"><style:graphic-properties draw:fill="solid" draw:fill-color="#0000ff" draw:stroke="none"/></style:style>
</office:automatic-styles>
<office:body><office:presentation>
<draw:page draw:name="s1"><draw:rect draw:style-name="c1" svg:x="0cm" svg:y="0cm" svg:width="28cm" svg:height="15.75cm"/></draw:page>
<draw:page draw:name="s2"><draw:rect draw:style-name="c2" svg:x="0cm" svg:y="0cm" svg:width="28cm" svg:height="15.75cm"/></draw:page>
<draw:page draw:name="s3"><draw:rect draw:style-name="c3" svg:x="0cm" svg:y="0cm" svg:width="28cm" svg:height="15.75cm"/></draw:page>
</office:presentation></office:body></office:document>
)";

// One page with a single 10 cm circle placed 2 cm from the top and left; converted to odg.
constexpr const char* kDrawing = R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.graphics">
<office:automatic-styles>
<style:style style:name="c1" style:family="graphic"><style:graphic-properties draw:fill="solid" draw:fill-color="#800080" draw:stroke="none"/></style:style>
</office:automatic-styles>
<office:body><office:drawing>
<draw:page draw:name="p1"><draw:ellipse draw:style-name="c1" svg:x="2cm" svg:y="2cm" svg:width="10cm" svg:height="10cm"/></draw:page>
</office:drawing></office:body></office:document>
)";

// One sheet whose one row holds the floats 1 and 2; converted to xlsx.
constexpr const char* kSheet = R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.spreadsheet">
<office:body><office:spreadsheet><table:table table:name="Sheet1">
<table:table-row><table:table-cell office:value-type="float" office:value="1"><text:p>1</text:p></table:table-cell><table:table-cell office:value-type="float" office:value="2"><text:p>2</text:p></table:table-cell></table:table-row>
</table:table></office:spreadsheet></office:body></office:document>
)";

// Binary mode, so line ends are written unchanged; the temporary stream flushes and closes at the
// end of the statement.
void write(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// A 24-bit uncompressed BMP: a 14-byte file head and a 40-byte info head (54 bytes), then the
// pixel rows.
void writeBmp(const std::string& path, int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    // Each row is padded to a multiple of 4 bytes: width 5 gives 15 bytes, rounded to 16; width 64
    // gives 192, which needs no padding.
    const int row = (w * 3 + 3) & ~3;
    // For 64 × 48: 54 + 192 × 48 = 9270 bytes.
    const std::uint32_t size = 54 + std::uint32_t(row) * h;
    std::vector<std::uint8_t> out(size, 0);
    // Stores v little-endian in n bytes starting at at.
    auto le = [&](std::size_t at, std::uint32_t v, int n) {
        for (int i = 0; i < n; ++i) out[at + i] = std::uint8_t(v >> (8 * i));
    };
    out[0] = 'B';
    out[1] = 'M';
    le(2, size, 4);
    le(10, 54, 4);
    // The info head; compression (offset 30), resolution and palette fields stay zero from the
    // zero-filled vector, which means uncompressed with no palette.
    le(14, 40, 4);
    le(18, std::uint32_t(w), 4);
    le(22, std::uint32_t(h), 4);
    le(26, 1, 2);
    le(28, 24, 2);
    le(34, std::uint32_t(row) * h, 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // BMP keeps each pixel as blue, green, red; padding bytes stay zero.
            const std::size_t at = 54 + std::size_t(y) * row + std::size_t(x) * 3;
            out[at] = b;
            out[at + 1] = g;
            out[at + 2] = r;
        }
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(out.data()), std::streamsize(out.size()));
}

// Runs the renderer's conversion; ends it after two minutes so a dialog cannot hang the test.
void convert(const std::string& renderer, const std::string& profile, const std::vector<std::string>& jobs) {
    // The jobs follow --convert as IN OUT FORMAT triples, the form the renderer's main accepts.
    std::vector<std::string> args = {renderer, "--profile", profile, "--convert"};
    args.insert(args.end(), jobs.begin(), jobs.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn does no PATH search, so renderer must be a path to the program.
    if (posix_spawn(&pid, renderer.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
        throw std::runtime_error("cannot start " + renderer);
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    int status = 0;
    // Polls every 50 ms instead of blocking, so the two-minute deadline can be enforced; the
    // killed child is still reaped before the throw.
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > until) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            throw std::runtime_error("fixture conversion hung");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The renderer exits with 1 when any job fails, and a death by signal also counts as failure.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("fixture conversion failed");
}

}  // namespace

Files::~Files() {
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
}

const Files& files(const std::string& renderer) {
    // Set only after every file is made. If a step throws, f's destructor deletes the half-made
    // folder and made stays empty, so a later call starts over.
    static std::unique_ptr<Files> made;
    if (made) return *made;
    auto f = std::make_unique<Files>();
    // mkdtemp replaces the X's in place, so tmpl then holds the folder's name.
    char tmpl[] = "/tmp/marivolte-docfx-XXXXXX";
    if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
    f->dir = tmpl;
    // The profile lies inside dir, so the destructor removes it along with the fixtures.
    f->profile = f->dir + "/profile";
    write(f->dir + "/deck.fodp", kSlides);
    write(f->dir + "/sheet.fods", kSheet);
    write(f->dir + "/drawing.fodg", kDrawing);
    write(f->dir + "/note.txt", "Hello fixture\n");
    f->pptx = f->dir + "/deck.pptx";
    f->ppt = f->dir + "/deck.ppt";
    f->docx = f->dir + "/note.docx";
    f->xlsx = f->dir + "/sheet.xlsx";
    f->odg = f->dir + "/drawing.odg";
    f->bmp = f->dir + "/picture.bmp";
    f->csv = f->dir + "/scores.csv";
    // The renderer opens .csv through LibreOffice's text import dialog, which its dialog guard
    // confirms with the defaults.
    write(f->csv, "Name,Score\nAnna,3\nBen,5\n");
    f->chart = f->dir + "/chart.xlsx";
    writeBmp(f->bmp, 64, 48, 255, 128, 0);
    // One process does every job, so the office starts only once.
    convert(renderer, f->profile,
            {f->dir + "/deck.fodp", f->pptx, "pptx", f->dir + "/deck.fodp", f->ppt, "ppt", f->dir + "/note.txt", f->docx, "docx", f->dir + "/sheet.fods",
             f->xlsx, "xlsx", f->dir + "/drawing.fodg", f->odg, "odg", "new:chart", f->chart, "xlsx"});
    made = std::move(f);
    return *made;
}

}  // namespace docfixtures
