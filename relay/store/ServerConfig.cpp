/*
 * Reads the two XML configuration files into their structs, starting from the defaults and
 * overwriting a field only when its element holds acceptable text; values that fail a check are
 * ignored without a message.
 */
#include "relay/store/ServerConfig.h"

#include <algorithm>
#include <optional>

#include "relay/store/ConfigFile.h"
#include "wire/Utf.h"
#include "wire/XmlElement.h"

namespace QVN {

namespace {

constexpr std::size_t kMaxValue = 255;

// The first text of the named child, when it has one within the limit.
std::optional<std::u16string> valueOf(const wire::XmlPtr& root, std::u16string_view name,
                                      std::size_t limit) {
    wire::XmlPtr child = root->childNamed(name);
    if (child->isEmptyElement()) return std::nullopt;
    std::optional<std::u16string> text = child->textAt(0);
    // An empty or over-long text counts as absent: with limit 19, a 20-character confPort keeps
    // the default.
    if (!text || text->empty() || text->size() > limit) return std::nullopt;
    return text;
}

void apply(const wire::XmlPtr& root, std::u16string_view name, std::string& target) {
    if (auto v = valueOf(root, name, kMaxValue)) target = wire::utf16ToUtf8(*v);
}

}  // namespace

ServerConfig readServerConfig(const std::filesystem::path& file) {
    ServerConfig cfg;
    wire::XmlPtr root = readConfigFile(file, u"SERVER");
    if (root->isEmptyElement()) return cfg;
    if (auto v = valueOf(root, u"confAddr", 255)) cfg.address = *v;
    if (auto v = valueOf(root, u"confPort", 19)) cfg.port = *v;
    if (auto v = valueOf(root, u"linkAddressCheck", 8)) {
        // Only these four spellings turn the check off; any other text leaves it on.
        if (*v == u"0" || *v == u"off" || *v == u"no" || *v == u"false") cfg.linkAddressCheck = false;
    }
    if (auto v = valueOf(root, u"confThreads", 4)) {
        std::string digits = wire::utf16ToUtf8(*v);
        // Four digits at most, capped at 64: "128" gives 64, "8" gives 8; a sign or a space leaves
        // the default.
        if (!digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos)
            cfg.confThreads = static_cast<unsigned>(std::min(64, std::stoi(digits)));
    }
    if (auto v = valueOf(root, u"receiveBudgetMB", 8)) {
        std::string digits = wire::utf16ToUtf8(*v);
        std::size_t mb = 0;
        bool ok = !digits.empty();
        for (char c : digits) {
            if (c < '0' || c > '9') ok = false;
            else mb = mb * 10 + static_cast<std::size_t>(c - '0');
        }
        // Eight digits cannot overflow; "0" and values over 1048576 (1024 * 1024) keep the default
        // of 64.
        if (ok && mb >= 1 && mb <= 1024 * 1024) cfg.receiveBudgetMB = mb;
    }
    return cfg;
}

DbConfig readDbConfig(const std::filesystem::path& file) {
    DbConfig cfg;
    wire::XmlPtr root = readConfigFile(file, u"DB");
    if (root->isEmptyElement()) return cfg;
    // Each field takes up to kMaxValue characters, converted to UTF-8.
    apply(root, u"server", cfg.server);
    apply(root, u"port", cfg.port);
    apply(root, u"database", cfg.database);
    apply(root, u"uid", cfg.uid);
    apply(root, u"pwd", cfg.pwd);
    return cfg;
}

}  // namespace QVN
