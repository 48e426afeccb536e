// Reading the relay's configuration files: the encodings a file may come in, and files that are
// missing, empty, a folder or too large.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "relay/store/ConfigFile.h"
#include "wire/Utf.h"

namespace QVN {
namespace {

std::u16string w(std::string_view utf8) { return wire::utf8ToUtf16(utf8); }
std::string n(std::u16string_view text) { return wire::utf16ToUtf8(text); }

class ConfigFile : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("configfile-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::filesystem::path write(const std::string& name, const std::string& bytes) {
        const auto path = dir_ / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    static std::string utf16le(std::u16string_view text) {
        const wire::Bytes b = wire::textToUtf16le(text);
        return std::string(b.begin(), b.end());
    }

    std::filesystem::path dir_;
};

TEST_F(ConfigFile, ReadsUtf16AndEightBitFiles) {
    const std::string server = "<?xml version=\"1.0\"?>\r\n<SERVER ip=\"0.0.0.0\" name=\"";
    const struct {
        const char* label;
        std::string bytes;
        std::string name;  // the SERVER element's name attribute, "" when not found
    } cases[] = {
        {"UTF-16LE with mark", "\xFF\xFE" + utf16le(w(server + "Caf\xC3\xA9 \xE2\x82\xAC\"/>")),
         "Caf\xC3\xA9 \xE2\x82\xAC"},
        {"UTF-16LE without mark", utf16le(w(server + "plain\"/>")), "plain"},
        {"ASCII", server + "ascii\"/>", "ascii"},
        {"8-bit is Latin-1", server + "Caf\xE9\"/>", "Caf\xC3\xA9"},
        {"UTF-8 mark is skipped", "\xEF\xBB\xBF" + server + "Caf\xE9\"/>", "Caf\xC3\xA9"},
        // UTF-8 without a mark is 8-bit text too: each byte is one character.
        {"UTF-8 without mark", server + "Caf\xC3\xA9\"/>", "Caf\xC3\x83\xC2\xA9"},
        {"mark only", "\xFF\xFE", ""},
        {"broken XML", "\xFF\xFE" + utf16le(u"<SERVER name=\"&nope;\"/>"), ""},
    };
    int i = 0;
    for (const auto& c : cases) {
        const auto path = write("f" + std::to_string(i++) + ".xml", c.bytes);
        const wire::XmlPtr e = readConfigFile(path, u"SERVER");
        EXPECT_EQ(n(e->attributeValue(u"name")), c.name) << c.label;
        EXPECT_EQ(e->isEmptyElement(), c.name.empty()) << c.label;
    }
}

TEST_F(ConfigFile, MissingEmptyOrOversizedFilesGiveTheEmptyElement) {
    EXPECT_TRUE(readConfigFile(dir_ / "absent.xml")->isEmptyElement());
    EXPECT_TRUE(readConfigFile(write("empty.xml", ""))->isEmptyElement());
    EXPECT_TRUE(readConfigFile(dir_)->isEmptyElement());
    const auto big = write("big.xml", "<M/>");
    std::filesystem::resize_file(big, kMaxConfigFileSize + 1);
    EXPECT_TRUE(readConfigFile(big)->isEmptyElement());
    // At the limit the file is still read; the zeros after the element are dropped top-level text.
    std::filesystem::resize_file(big, kMaxConfigFileSize);
    EXPECT_EQ(n(readConfigFile(big)->name()), "M");
}

}  // namespace
}  // namespace QVN
