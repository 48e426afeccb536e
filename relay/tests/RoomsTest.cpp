// The relay's rooms depend on each other one way only: the engine on none of the others, the
// store on none of the others, the meeting not on the links. Every source of a room is read and
// each of its includes of another room is checked against that rule, so a stray include that
// would tie the rooms together again fails here before anything links.
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

// The relay rooms each source of `room` includes (other than itself).
std::map<std::string, std::set<std::string>> roomIncludes(const std::string& room) {
    std::map<std::string, std::set<std::string>> found;  // file -> rooms
    for (const auto& entry : fs::directory_iterator(fs::path(RELAY_SOURCE_DIR) / room)) {
        std::ifstream in(entry.path());
        std::string line;
        while (std::getline(in, line)) {
            const std::string prefix = "#include \"relay/";
            std::size_t at = line.find_first_not_of(" \t");
            if (at == std::string::npos || line.compare(at, prefix.size(), prefix) != 0) continue;
            std::size_t start = at + prefix.size(), slash = line.find('/', start);
            if (slash == std::string::npos) continue;  // relay/main.cpp and the like: no room
            std::string other = line.substr(start, slash - start);
            if (other != room) found[entry.path().filename().string()].insert(other);
        }
    }
    return found;
}

TEST(RoomsTest, IncludesPointOneWay) {
    const struct {
        std::string room;
        std::set<std::string> mayInclude;
    } rules[] = {
        {"engine", {}},
        {"store", {}},
        {"meeting", {"engine", "store"}},
        {"links", {"engine", "store", "meeting"}},
    };
    for (const auto& rule : rules) {
        ASSERT_TRUE(fs::is_directory(fs::path(RELAY_SOURCE_DIR) / rule.room)) << rule.room;
        for (const auto& [file, rooms] : roomIncludes(rule.room))
            for (const std::string& other : rooms)
                EXPECT_TRUE(rule.mayInclude.count(other)) << rule.room << "/" << file << " includes relay/" << other;
    }
}

TEST(RoomsTest, TheCheckSeesIncludesOfOtherRooms) {
    // The rule above can only fail if the scan finds cross-room includes at all: the links
    // include the meeting and the engine, and the meeting the engine.
    EXPECT_FALSE(roomIncludes("links").empty());
    EXPECT_FALSE(roomIncludes("meeting").empty());
}

}  // namespace
