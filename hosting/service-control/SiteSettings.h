// The install folder of the server side and the meeting web site's settings file in it
// (site.properties: key=value lines), as the C++ tools read them. Main thread only.
#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace hosting {

// $QVVMS_HOME, or /opt/qvvms.
std::filesystem::path installFolder();

class SiteSettings {
public:
    // Reads INSTALL/site.properties; a missing file leaves every default.
    static SiteSettings load(const std::filesystem::path& install);
    std::string get(const std::string& key, const std::string& fallback) const;

private:
    std::map<std::string, std::string> values_;
};

}  // namespace hosting
