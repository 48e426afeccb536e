// Conversions between the wide text the system keeps (UTF-16 in std::u16string) and the
// byte forms it meets at its edges: UTF-8 heads and database rows, UTF-16LE control frames,
// 8-bit (Latin-1) heads and files. Pure functions; safe on any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "wire/Bytes.h"

namespace wire {

// UTF-8 to UTF-16. Malformed sequences become U+FFFD; never reads past the input.
std::u16string utf8ToUtf16(std::string_view utf8);
// UTF-16 to UTF-8. An unpaired surrogate becomes U+FFFD.
std::string utf16ToUtf8(std::u16string_view text);

// Each byte becomes the character of the same code (0 to 255).
std::u16string latin1ToUtf16(std::string_view bytes);
// Each character below 256 becomes one byte; others become '?'.
std::string utf16ToLatin1(std::u16string_view text);

// Payload bytes of a text frame: length/2 code units, a trailing odd byte is dropped.
std::u16string utf16leToText(std::span<const uint8_t> bytes);
// Text as UTF-16LE bytes, no terminator, no byte-order mark.
Bytes textToUtf16le(std::u16string_view text);
void appendUtf16le(Bytes& out, std::u16string_view text);

// Convenience for tests and literals: ASCII-only text widened.
std::u16string widen(std::string_view ascii);

}  // namespace wire
