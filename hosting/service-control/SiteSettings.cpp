/*
 * Reads a properties file line by line into a sorted map, which get consults with a fallback.
 */
#include "hosting/service-control/SiteSettings.h"

#include <cstdlib>
#include <fstream>

namespace hosting {

std::filesystem::path installFolder() {
    const char* home = std::getenv("QVVMS_HOME");
    return home && *home ? std::filesystem::path(home) : std::filesystem::path("/opt/qvvms");
}

namespace {
std::string trim(const std::string& s) {
    size_t a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos) return {};
    size_t b = s.find_last_not_of(" \t\r");
    return s.substr(a, b - a + 1);
}
}  // namespace

SiteSettings SiteSettings::load(const std::filesystem::path& install) {
    SiteSettings s;
    std::ifstream in(install / "site.properties");
    std::string line;
    while (std::getline(in, line)) {
        std::string t = trim(line);
        // Lines that start with # or ! after trimming are comments.
        if (t.empty() || t[0] == '#' || t[0] == '!') continue;
        size_t eq = t.find_first_of("=:");
        if (eq == std::string::npos) continue;
        // The first '=' or ':' splits the line, so "a:b=c" gives key "a" and value "b=c". A
        // repeated key keeps its last value.
        s.values_[trim(t.substr(0, eq))] = trim(t.substr(eq + 1));
    }
    return s;
}

std::string SiteSettings::get(const std::string& key, const std::string& fallback) const {
    auto it = values_.find(key);
    // An empty value also gives the fallback, so "key=" cannot override a default.
    return it == values_.end() || it->second.empty() ? fallback : it->second;
}

}  // namespace hosting
