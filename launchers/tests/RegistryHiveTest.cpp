/*
 * Tests IniRegistryHive, which keeps registry-style keys and values in an INI-like file. Values
 * must survive commit and reopen, and keys and value names are looked up without regard to case.
 * Names the format cannot hold are refused, and deleteTree removes a key with its descendants but
 * no prefix lookalikes. Hand-written files with comments and junk lines are read, and a commit
 * that cannot write leaves the old file. Each test gets a fresh temporary folder.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "launchers/common/RegistryHive.h"

namespace fs = std::filesystem;
using launchers::IniRegistryHive;

namespace {

struct RegistryHiveFile : ::testing::Test {
    fs::path folder;
    void SetUp() override {
        char tmpl[] = "/tmp/registry-hive-XXXXXX";
        folder = mkdtemp(tmpl);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
};

}  // namespace

TEST_F(RegistryHiveFile, ValuesSurviveTheFileWhateverTheyHold) {
    // The sub folder does not exist yet, so commit must create it.
    const fs::path file = folder / "sub" / "HKEY_CLASSES_ROOT.ini";
    // The value holds backslashes, a newline, a carriage return, '=', ';', brackets and '@', each
    // of which has a meaning in the file.
    const std::string awkward = "C:\\path\\with\nnew line\r and = sign; [brackets] @";
    {
        IniRegistryHive hive(file);
        ASSERT_TRUE(hive.setValue("A\\B", "", awkward));
        ASSERT_TRUE(hive.setValue("A\\B", "Named", ""));
        ASSERT_TRUE(hive.createKey("A\\B\\Empty"));
        // The closing brace ends this hive, so the reads below come from a fresh one that loads
        // the committed file.
        ASSERT_TRUE(hive.commit());
    }
    const IniRegistryHive hive(file);
    EXPECT_EQ(hive.value("a\\b", "").value_or("<missing>"), awkward);
    EXPECT_EQ(hive.value("A\\B", "NAMED").value_or("<missing>"), "");
    EXPECT_TRUE(hive.hasKey("a\\b\\empty"));
    EXPECT_FALSE(hive.value("A\\B", "Other").has_value());
    // Key A exists only as the parent of A\B and has no default value.
    EXPECT_FALSE(hive.value("A", "").has_value());
}

TEST_F(RegistryHiveFile, NamesAndKeysTheFileCannotHoldAreRefused) {
    IniRegistryHive hive(folder / "h.ini");
    // A '=' or '@' in a value name, and a ']' or newline in a key, would break the file's lines.
    EXPECT_FALSE(hive.setValue("K", "a=b", "v"));
    EXPECT_FALSE(hive.setValue("K", "@", "v"));
    EXPECT_FALSE(hive.setValue("K]", "", "v"));
    EXPECT_FALSE(hive.setValue("K\nL", "", "v"));
    EXPECT_FALSE(hive.createKey(""));
    EXPECT_FALSE(hive.createKey("K\\"));
    // A refused setValue leaves no key behind.
    EXPECT_FALSE(hive.hasKey("K"));
}

TEST_F(RegistryHiveFile, DeleteTreeTakesTheKeyAndWhatIsBelowItOnly) {
    IniRegistryHive hive(folder / "h.ini");
    for (const char* key : {"Prog", "Prog\\CLSID", "Prog\\CurVer\\Deep", "Prog.20", "Prog.20\\CLSID", "Other\\Prog"})
        ASSERT_TRUE(hive.createKey(key));
    // The lower-case "prog" matches "Prog". "Prog.20" only shares its text and "Other\Prog" only
    // ends with it, so both stay.
    hive.deleteTree("prog");
    EXPECT_FALSE(hive.hasKey("Prog"));
    EXPECT_FALSE(hive.hasKey("Prog\\CLSID"));
    EXPECT_FALSE(hive.hasKey("Prog\\CurVer\\Deep"));
    EXPECT_TRUE(hive.hasKey("Prog.20"));
    EXPECT_TRUE(hive.hasKey("Prog.20\\CLSID"));
    EXPECT_TRUE(hive.hasKey("Other\\Prog"));
}

TEST_F(RegistryHiveFile, AHandWrittenFileIsRead) {
    const fs::path file = folder / "HKEY_CURRENT_USER.ini";
    std::ofstream(file) << "; written by the installation\r\n"
                           "[Software\\Quorventis Marivolte Meeting 2008]\r\n"
                           "@=/opt/marivolte\r\n"
                           "line without an equals sign\r\n"
                           "\r\n"
                           "[]\r\n"
                           "lost=value\r\n";
    const IniRegistryHive hive(file);
    EXPECT_EQ(hive.value("Software\\Quorventis Marivolte Meeting 2008", "").value_or("<missing>"), "/opt/marivolte");
    // The empty section gives no key, and its lost=value line is dropped.
    EXPECT_FALSE(hive.hasKey(""));
}

TEST_F(RegistryHiveFile, ACommitThatCannotWriteSaysSoAndLeavesTheOldFile) {
    const fs::path file = folder / "h.ini";
    std::ofstream(file) << "[K]\n@=old\n";
    IniRegistryHive hive(file);
    ASSERT_TRUE(hive.setValue("K", "", "new"));
    // A folder where the file's temporary would go makes the write fail.
    fs::create_directories(folder / ("h.ini.new." + std::to_string(getpid())));
    EXPECT_FALSE(hive.commit());
    // A fresh hive rereads the file from disk.
    EXPECT_EQ(IniRegistryHive(file).value("K", "").value_or(""), "old");
}
