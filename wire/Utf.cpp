/*
 * Converts text between UTF-16 code units and three byte forms: UTF-8, Latin-1 and UTF-16LE. The
 * UTF-8 decoder reads a lead byte, collects its continuation bytes, and turns truncated, overlong,
 * out-of-range or surrogate values into U+FFFD. The encoder first joins surrogate pairs into code
 * points and replaces any unpaired surrogate. The Latin-1 and UTF-16LE routines are fixed-width,
 * so they size their output first and then fill it.
 */
#include "wire/Utf.h"

namespace wire {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Code points from 0x10000 up are split into a surrogate pair. For U+1F600, cp - 0x10000 = 0xF600,
// so high = 0xD800 + 0x3D = 0xD83D and low = 0xDC00 + 0x200 = 0xDE00.
void appendCodePoint(std::u16string& out, char32_t cp) {
    if (cp < 0x10000) {
        out.push_back(static_cast<char16_t>(cp));
    } else {
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    }
}

// The range of the code point picks one to four bytes. For example, U+00E9 is below 0x800 and
// becomes 0xC3 0xA9.
void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

}  // namespace

std::u16string utf8ToUtf16(std::string_view utf8) {
    std::u16string out;
    // One unit per byte is an upper bound: every sequence, valid or replaced, yields at most as
    // many units as it consumes bytes.
    out.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size()) {
        const auto lead = static_cast<uint8_t>(utf8[i]);
        int extra = 0;
        char32_t cp = 0;
        // minimum is the smallest code point that the sequence length may carry. Anything smaller
        // is an overlong form, so C0 80 decodes to 0, which is below 0x80, and becomes U+FFFD.
        char32_t minimum = 0;
        if (lead < 0x80) {
            out.push_back(lead);
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            extra = 1, cp = lead & 0x1F, minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2, cp = lead & 0x0F, minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3, cp = lead & 0x07, minimum = 0x10000;
        } else {
            // A continuation byte (10xxxxxx) or a byte from F8 to FF cannot start a sequence. Each
            // such byte becomes one U+FFFD.
            out.push_back(kReplacement);
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        // The loop stops early at the end of input or at a byte that is not 10xxxxxx. A truncated
        // sequence therefore never reads past the input and leaves j short of i + extra + 1.
        for (; j <= i + extra; ++j) {
            if (j >= utf8.size() || (static_cast<uint8_t>(utf8[j]) & 0xC0) != 0x80) break;
            cp = (cp << 6) | (static_cast<uint8_t>(utf8[j]) & 0x3F);
        }
        if (j != i + extra + 1 || cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out.push_back(kReplacement);
            // This skips the lead byte and the continuation bytes already accepted, but not the
            // byte that broke the sequence, which is read again as a new lead. E2 82 41 gives
            // U+FFFD and then 'A'.
            i = j > i + 1 ? j : i + 1;
            continue;
        }
        appendCodePoint(out, cp);
        i = j;
    }
    return out;
}

std::string utf16ToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t cp = text[i];
        // A high surrogate followed by a low one forms one code point. D83D DE00 gives 0x10000 +
        // (0x3D << 10) + 0x200 = 0x1F600, which is written as four bytes.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = kReplacement;
        }
        appendUtf8(out, cp);
    }
    return out;
}

std::u16string latin1ToUtf16(std::string_view bytes) {
    std::u16string out(bytes.size(), u'\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) out[i] = static_cast<uint8_t>(bytes[i]);
    return out;
}

std::string utf16ToLatin1(std::u16string_view text) {
    std::string out(text.size(), '\0');
    for (std::size_t i = 0; i < text.size(); ++i)
        out[i] = text[i] < 256 ? static_cast<char>(text[i]) : '?';
    return out;
}

std::u16string utf16leToText(std::span<const uint8_t> bytes) {
    // Pairs are read low byte first, so 0x41 0x00 gives 'A'. The integer division leaves out a
    // trailing odd byte.
    std::u16string out(bytes.size() / 2, u'\0');
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    return out;
}

// Earlier bytes in `out` are kept. Each unit is written low byte, then high byte.
void appendUtf16le(Bytes& out, std::u16string_view text) {
    const std::size_t start = out.size();
    out.resize(start + 2 * text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        out[start + 2 * i] = static_cast<uint8_t>(text[i] & 0xFF);
        out[start + 2 * i + 1] = static_cast<uint8_t>(text[i] >> 8);
    }
}

Bytes textToUtf16le(std::u16string_view text) {
    Bytes out;
    appendUtf16le(out, text);
    return out;
}

// Bytes above 127 are widened as Latin-1 codes, not decoded as UTF-8.
std::u16string widen(std::string_view ascii) { return latin1ToUtf16(ascii); }

}  // namespace wire
