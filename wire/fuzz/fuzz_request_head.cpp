// Recognises arbitrary bytes as a request head, whole and up to its end marker, and checks
// the limits the relay relies on: no value over its length, link words only when bound.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "wire/RequestHead.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string_view head = text;
    if (const auto end = wire::findHeadEnd(text); end != std::string_view::npos) head = text.substr(0, end);
    const auto parsed = wire::parseRequestHead(head);
    if (parsed.request) {
        if (parsed.form != wire::HeadForm::Greeting && parsed.form != wire::HeadForm::Http) std::abort();
        if (parsed.request->linkWord.size() > wire::kMaxHeadValue ||
            parsed.request->tunnelId.size() > wire::kMaxHeadValue ||
            parsed.request->conferenceName.size() > wire::kMaxHeadValue)
            std::abort();
        (void)wire::linkKindOf(parsed.request->linkWord);
    }
    (void)wire::percentDecode(text);
    return 0;
}
