// RegistryHive: one registry hive of the launchers' platform, kept as an INI file. Sections
// are key paths as regedit writes them ("CLSID\{...}\InprocServer32"); "@" names a key's
// default value. Key paths and value names compare without regard to ASCII case, as the
// registry does. Not thread-safe; one owner at a time (the browser's plug-in thread).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace launchers {

// The operations the launchers' registration and launch need of a hive.
class RegistryHive {
public:
    virtual ~RegistryHive() = default;
    // Creates the key (and its parents' entries are not needed: a key is its full path).
    virtual bool createKey(std::string_view key) = 0;
    // An empty name sets the default value. False for names or keys the file cannot hold.
    virtual bool setValue(std::string_view key, std::string_view name, std::string_view value) = 0;
    // Removes the key, its values and every key below it.
    virtual void deleteTree(std::string_view key) = 0;
    virtual bool hasKey(std::string_view key) const = 0;
    virtual std::optional<std::string> value(std::string_view key, std::string_view name) const = 0;
    // Writes the changes made since the last commit; false when they could not be stored.
    virtual bool commit() = 0;
};

// The hive kept in one INI file; written whole to a temporary file and renamed over it.
class IniRegistryHive final : public RegistryHive {
public:
    // Reads the file; a missing file is an empty hive.
    explicit IniRegistryHive(std::filesystem::path file);

    bool createKey(std::string_view key) override;
    bool setValue(std::string_view key, std::string_view name, std::string_view value) override;
    void deleteTree(std::string_view key) override;
    bool hasKey(std::string_view key) const override;
    std::optional<std::string> value(std::string_view key, std::string_view name) const override;
    bool commit() override;

    const std::filesystem::path& file() const { return file_; }

private:
    struct Entry {
        std::string name, value;
    };
    struct Key {
        std::string path;
        std::vector<Entry> entries;
    };
    Key* find(std::string_view key);
    const Key* find(std::string_view key) const;

    std::filesystem::path file_;
    std::vector<Key> keys_;
};

// The folder of the hives: $XDG_CONFIG_HOME/Quorventis/Registry (~/.config when unset).
std::filesystem::path registryFolder();
// HKEY_CLASSES_ROOT: what the control's self-registration writes.
std::filesystem::path classesRootFile();
// HKEY_CURRENT_USER: where the installation records the client's install folder.
std::filesystem::path currentUserFile();

}  // namespace launchers
