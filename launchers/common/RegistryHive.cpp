/*
 * Keeps a registry hive as an INI-style text file. The constructor parses the whole file into an
 * ordered list of keys, each holding named entries. Edits and lookups work only on that in-memory
 * list, matching keys and names without regard to ASCII case. commit rewrites the whole file
 * through a temporary file and a rename, so nothing reaches disk, or other hive objects on the
 * same file, until it is called. The file's folder comes from XDG_CONFIG_HOME or HOME.
 */
#include "launchers/common/RegistryHive.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace launchers {

namespace {

// Only ASCII letters are folded; other bytes, such as UTF-8 sequences, must match exactly.
bool equalNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// Brackets and line breaks could not be written back as a one-line section header. A leading or
// trailing backslash would upset the prefix match in deleteTree.
bool validKey(std::string_view key) {
    return !key.empty() && key.find_first_of("[]\r\n") == std::string_view::npos && key.front() != '\\' &&
           key.back() != '\\';
}

// Keeps every value on one line. A value C:\x is written as C:\\x and read back as C:\x.
std::string escape(std::string_view s) {
    std::string out;
    for (char c : s) {
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else out.push_back(c);
    }
    return out;
}

std::string unescape(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // A backslash at the very end has no partner and is kept as it is.
        if (s[i] == '\\' && i + 1 < s.size()) {
            const char n = s[++i];
            out.push_back(n == 'n' ? '\n' : n == 'r' ? '\r' : n);
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

}  // namespace

IniRegistryHive::IniRegistryHive(std::filesystem::path file) : file_(std::move(file)) {
    // A missing or unreadable file gives an empty hive.
    std::ifstream in(file_);
    std::string line;
    Key* current = nullptr;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line.front() == ';' || line.front() == '#') continue;
        if (line.front() == '[' && line.back() == ']') {
            const std::string path = line.substr(1, line.size() - 2);
            // A header that repeats a key in any letter case adds to the existing key. After an
            // invalid header, current is null, so lines are skipped until the next valid header.
            current = validKey(path) ? find(path) : nullptr;
            if (!current && validKey(path)) {
                keys_.push_back({path, {}});
                current = &keys_.back();
            }
            continue;
        }
        const std::size_t eq = line.find('=');
        if (!current || eq == std::string::npos) continue;  // a line we cannot place is skipped
        std::string name = line.substr(0, eq);
        // "@" stands for the default value, an empty name.
        if (name == "@") name.clear();
        // Duplicate names are appended here, and value() returns the first of them.
        current->entries.push_back({unescape(name), unescape(std::string_view(line).substr(eq + 1))});
    }
}

IniRegistryHive::Key* IniRegistryHive::find(std::string_view key) {
    for (Key& k : keys_) {
        if (equalNoCase(k.path, key)) return &k;
    }
    return nullptr;
}

const IniRegistryHive::Key* IniRegistryHive::find(std::string_view key) const {
    // The non-const find changes nothing, so the cast only shares its loop.
    return const_cast<IniRegistryHive*>(this)->find(key);
}

bool IniRegistryHive::createKey(std::string_view key) {
    if (!validKey(key)) return false;
    // Only this key is added; its parent keys are not created.
    if (!find(key)) keys_.push_back({std::string(key), {}});
    return true;
}

bool IniRegistryHive::setValue(std::string_view key, std::string_view name, std::string_view value) {
    // "@" is reserved for the default name, and '=' or a line break would split the line wrongly
    // when read back.
    if (name == "@" || name.find_first_of("=\r\n") != std::string_view::npos || !createKey(key)) return false;
    Key* k = find(key);
    for (Entry& e : k->entries) {
        if (equalNoCase(e.name, name)) {
            // The first match is updated and keeps its stored name case.
            e.value = value;
            return true;
        }
    }
    k->entries.push_back({std::string(name), std::string(value)});
    return true;
}

void IniRegistryHive::deleteTree(std::string_view key) {
    // Removes the key and every key below it. For "CLSID\X", "CLSID\X\ProgID" goes, but "CLSID\XY"
    // stays, because the character after the prefix must be a backslash.
    std::erase_if(keys_, [&](const Key& k) {
        return equalNoCase(k.path, key) ||
               (k.path.size() > key.size() && k.path[key.size()] == '\\' && equalNoCase(k.path.substr(0, key.size()), key));
    });
}

bool IniRegistryHive::hasKey(std::string_view key) const { return find(key) != nullptr; }

std::optional<std::string> IniRegistryHive::value(std::string_view key, std::string_view name) const {
    const Key* k = find(key);
    if (!k) return std::nullopt;
    for (const Entry& e : k->entries) {
        if (equalNoCase(e.name, name)) return e.value;
    }
    return std::nullopt;
}

bool IniRegistryHive::commit() {
    std::ostringstream text;
    for (const Key& k : keys_) {
        text << '[' << k.path << "]\n";
        for (const Entry& e : k.entries) text << (e.name.empty() ? "@" : escape(e.name)) << '=' << escape(e.value) << '\n';
        text << '\n';
    }
    std::error_code ec;
    // This error is ignored; a folder that still does not exist shows up as a failed write.
    std::filesystem::create_directories(file_.parent_path(), ec);
    // The name is unique per process, and the rename replaces the file in one step, so a reader
    // sees either the old file or the new one.
    const std::filesystem::path temporary = file_.string() + ".new." + std::to_string(getpid());
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << text.str();
        out.flush();
        // A failed write removes the temporary and leaves the old file as it was.
        if (!out) {
            std::filesystem::remove(temporary, ec);
            return false;
        }
    }
    std::filesystem::rename(temporary, file_, ec);
    if (ec) {
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        return false;
    }
    return true;
}

std::filesystem::path registryFolder() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::filesystem::path base;
    // XDG_CONFIG_HOME is used only when it is absolute. Otherwise the folder is HOME/.config, or
    // /.config when HOME is unset or empty.
    if (config && *config == '/') {
        base = config;
    } else {
        const char* home = std::getenv("HOME");
        base = std::filesystem::path(home && *home ? home : "/") / ".config";
    }
    return base / "Quorventis" / "Registry";
}

std::filesystem::path classesRootFile() { return registryFolder() / "HKEY_CLASSES_ROOT.ini"; }
std::filesystem::path currentUserFile() { return registryFolder() / "HKEY_CURRENT_USER.ini"; }

}  // namespace launchers
