// Feeds arbitrary bytes, taken as UTF-16LE text, to the XML reader with and without a tag,
// writes what it read both ways and reads that again; then checks that any text survives
// a trip through a control message builder and its reader unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "wire/ControlMessages.h"
#include "wire/Utf.h"
#include "wire/XmlElement.h"

namespace {

std::size_t depthOf(const wire::XmlElement& e) {
    std::size_t deepest = 0;
    for (const wire::XmlPtr& child : e.children()) {
        const std::size_t d = depthOf(*child);
        if (d > deepest) deepest = d;
    }
    return deepest + 1;
}

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace wire;
    const std::u16string text = utf16leToText(std::span<const uint8_t>(data, size));

    XmlError error = XmlError::None;
    const XmlPtr root = XmlElement::readText(text, {}, &error);
    const bool failed = error != XmlError::None && error != XmlError::MissingEndTag;
    check(failed == root->isEmptyElement() || (!failed && text.empty()));
    // The nameless document element adds one level above the parsed elements.
    check(depthOf(*root) <= kXmlMaxDepth + 1);

    for (const char16_t* tag : {u"M", u"SERVER"}) {
        const XmlPtr found = XmlElement::readText(text, tag);
        check(found->isEmptyElement() || xmlNamesEqual(found->name(), tag));
    }

    for (int depth : {0, -1}) {
        const std::u16string written = root->writeText(depth);
        const XmlPtr again = XmlElement::readText(written);
        (void)again->writeText(depth);
    }

    // Whatever the values, a builder's payload reads back to exactly them.
    const std::size_t half = text.size() / 2;
    const ChatLine line{text.substr(0, half), text.substr(half)};
    const ChatLine back = readChatMessage(utf16leToText(buildChatMessage(line)));
    check(back.src == line.src && back.msg == line.msg);

    const std::vector<ParticipantInfo> members = {{line.src, line.msg, u"1"}, {line.msg, line.src, u"2"}};
    const auto list = readParticipantList(utf16leToText(buildParticipantList(members)));
    check(list.size() == 2 && list[0].id == line.src && list[1].name == line.src &&
          list[1].tmpid == u"2");
    return 0;
}
