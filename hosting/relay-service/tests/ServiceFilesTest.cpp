// The files the service programs write: the log file's name and entries, and the systemd
// unit's text.
#include <gtest/gtest.h>

#include "hosting/service-control/ServiceLog.h"
#include "hosting/service-control/SystemdUnit.h"
#include "hosting/testsupport/ServiceTestSupport.h"

namespace hostingtest {
namespace {

// A dot fourth from the end marks a three-letter extension, which .log replaces; otherwise .log is
// appended, as for prog.sh or the three-character .ab.
TEST(ServiceLogTest, LogFileIsTheProgramPathWithoutItsExtension) {
    struct Case {
        const char* program;
        const char* log;
    };
    const Case cases[] = {
        {"/opt/qvvms/QvnServerService", "/opt/qvvms/QvnServerService.log"},
        {"D:\\meet\\QvnServerService.exe", "D:\\meet\\QvnServerService.log"},
        {"/srv/relay.d/QvnServerService", "/srv/relay.d/QvnServerService.log"},
        {"/x/prog.sh", "/x/prog.sh.log"},  // the dot is not fourth from the end
        {".ab", ".ab.log"},                // too short to carry an extension
    };
    for (const auto& c : cases) EXPECT_EQ(hosting::ServiceLog::pathFor(c.program).string(), c.log) << c.program;
}

// Each entry is a 25-character stamp followed by the message exactly as given, with nothing added
// after it.
TEST(ServiceLogTest, EntriesAreStampedAndIndented) {
    TempFolder dir("service-log");
    hosting::ServiceLog log(dir.path / "x.log", false);
    log.printf("Restarted process %d\n", 0);
    log.printf("Unrecognized opcode %d\n", 300);
    std::string text = readFile(dir.path / "x.log");
    // Two 25-character stamps plus messages of 20 and 24 characters; the second stamp starts at 45
    // = 25 + 20 and its message at 70.
    ASSERT_EQ(text.size(), 2 * 25 + 20 + 24) << text;
    for (size_t at : {size_t(0), size_t(45)}) {
        const std::string stamp = text.substr(at, 25);
        // These are the stamp's digit positions; 14 and 17, the colons, are not checked.
        for (size_t i : {0, 1, 3, 4, 6, 7, 8, 9, 12, 13, 15, 16, 18, 19})
            EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(stamp[i]))) << stamp;
        EXPECT_EQ(stamp[2], '/');
        EXPECT_EQ(stamp[5], '/');
        EXPECT_EQ(stamp.substr(10, 2), ", ");
        EXPECT_EQ(stamp.substr(20, 5), "\n    ");
    }
    EXPECT_EQ(text.substr(25, 20), "Restarted process 0\n");
    EXPECT_EQ(text.substr(70), "Unrecognized opcode 300\n");
}

// A space in any path or environment entry makes the whole value quoted, so systemd does not split
// it at the space.
TEST(SystemdUnitTest, PathsWithSpacesAreQuoted) {
    hosting::UnitSpec spec{"QvnServerService", "relay", "/opt/my meet/QvnServerService", "/opt/my meet", {"A=b c"}};
    std::string text = hosting::unitText(spec);
    EXPECT_NE(text.find("\nExecStart=\"/opt/my meet/QvnServerService\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nWorkingDirectory=\"/opt/my meet\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nEnvironment=\"A=b c\"\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace hostingtest
