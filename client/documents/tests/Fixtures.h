// Test fixtures made at test time: flat OpenDocument texts written here, converted to the
// Office formats by the renderer program's --convert mode (LibreOffice), and a BMP written by
// our own code. Each maker returns the file's path; made once per test program.
#pragma once

#include <string>

namespace docfixtures {

struct Files {
    ~Files();  // removes the folder
    std::string dir;
    std::string profile;  // a LibreOffice profile for the test's renderers
    std::string pptx;  // three slides: red, green, blue, each filling its slide
    std::string ppt;   // the same slides in the classic format
    std::string docx;  // one line of text
    std::string xlsx;  // two numbers
    std::string odg;   // a drawing (LibreOffice writes no .vsd)
    std::string bmp;   // 64 x 48, orange
    std::string csv;   // comma separated text, which LibreOffice imports through a dialog
    std::string chart; // .xlsx: the workbook "New Graph Chart" makes, a column chart in it
};

// Makes the files under a new temporary folder with the given renderer program; throws when
// the conversion fails.
const Files& files(const std::string& renderer);

}  // namespace docfixtures
