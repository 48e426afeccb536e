// processFolder: one temporary folder for the whole test process, made on first use and
// removed with everything in it when the process ends. Safe on any thread.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace xtest {

inline const std::filesystem::path& processFolder(const std::string& prefix) {
    struct Folder {
        std::filesystem::path path;
        explicit Folder(const std::string& prefix) {
            std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
            if (mkdtemp(pattern.data())) path = pattern;
        }
        ~Folder() {
            std::error_code ec;
            if (!path.empty()) std::filesystem::remove_all(path, ec);
        }
    };
    static const Folder folder(prefix);
    return folder.path;
}

}  // namespace xtest
