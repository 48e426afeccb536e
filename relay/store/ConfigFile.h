// Reading the relay's configuration files (servercfg.xml, dbcfg.xml) into an XML element.
// Main thread, at start-up.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "wire/XmlElement.h"

namespace QVN {

// Largest configuration file read; they are a few hundred bytes.
constexpr std::uintmax_t kMaxConfigFileSize = 16u * 1024 * 1024;

// Reads a whole file: UTF-16LE (byte-order mark FF FE, or the zero high bytes of ASCII-range
// UTF-16 without mark), else 8-bit text read as Latin-1 after skipping a UTF-8 mark, and parses
// it as XmlElement::readText does with `tag`. A missing, empty or oversized file yields the
// empty element.
wire::XmlPtr readConfigFile(const std::filesystem::path& path, std::u16string_view tag = {},
                            wire::XmlError* error = nullptr);

}  // namespace QVN
