// XmlElement: the compact XML tree that every control message and configuration file is
// read into and written from; its serialised text is part of the wire format.
//
// Elements are shared by counted handles (XmlPtr); a parent owns its children, a child
// points back to its parent weakly. A tree may be read from several threads at once only
// while nobody changes it or drops its last handle; building and changing a tree is the
// business of one thread at a time. Parsing and writing keep no state outside the call,
// so any number of parses and writes may run on different threads at once.
//
// Writing a tree and dropping it descend one call per level; parsed trees are at most
// kXmlMaxDepth deep, and trees built in code are as deep as their builder makes them.
//
// Every lookup that finds nothing returns the one shared empty element: it has no name
// and no content, every mutating call on it is a no-op and every lookup on it returns it
// again, so calls can be chained without checks and it is safe to share across threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wire {

class XmlElement;
using XmlPtr = std::shared_ptr<XmlElement>;

// Parse outcome. The numbers are kept stable for logs. Only None and MissingEndTag leave
// a usable tree; every other kind makes the parse yield the empty element.
enum class XmlError : int {
    None = 0,
    MissingEndTag = 1,         // tolerated: an element still open at the end of the text
    MissingTagName = 4,        // "<" or "<?" not followed by a name
    MissingEndTagName = 5,     // "</" not followed by a name and ">"
    UnmatchedEndTag = 7,       // an end tag that names no open element
    UnmatchedClearMarker = 8,  // a clear section without its closing marker
    UnexpectedToken = 9,       // a token that has no place inside a tag
    UnknownEntity = 14,        // "&" not starting one of the five entities or a code
    TooDeep = 15,              // elements nested deeper than kXmlMaxDepth
};

// Nesting limit of a parse. The parser descends one call per open element, so hostile
// input ("<a>" a hundred thousand times) must not decide how deep the stack goes; no
// message or configuration file comes near this depth.
constexpr std::size_t kXmlMaxDepth = 1000;

struct XmlAttribute {
    std::u16string name;
    std::optional<std::u16string> value;  // none: written as the bare name
};

// Raw text between an opening and a closing marker, never entity-decoded or encoded.
struct XmlClearSection {
    std::u16string content;
    std::u16string opening;
    std::u16string closing;
};

// The opening and closing markers the parser recognises, in the order it tries them.
struct XmlClearMarker {
    std::u16string_view opening;
    std::u16string_view closing;
};
inline constexpr XmlClearMarker kXmlClearMarkers[] = {
    {u"<![CDATA[", u"]]>"}, {u"<PRE>", u"</PRE>"}, {u"<Script>", u"</Script>"},
    {u"<!--", u"-->"},      {u"<!DOCTYPE", u">"},
};

class XmlElement : public std::enable_shared_from_this<XmlElement> {
    struct Key {};  // keeps construction to the factories, so every element has a handle

public:
    enum class ItemKind : uint8_t { Child, Text, Clear };
    // One entry of the document order: which list and the index within it.
    struct Item {
        ItemKind kind;
        uint32_t index;
    };

    XmlElement(Key, std::u16string name, bool declaration);
    XmlElement(const XmlElement&) = delete;
    XmlElement& operator=(const XmlElement&) = delete;

    // The shared empty element.
    static const XmlPtr& empty();
    // A new element "M", the root of every control message.
    static XmlPtr newMessage();
    // A new parentless element; an empty name makes an element that writes only its items.
    static XmlPtr create(std::u16string_view name, bool declaration = false);

    // Parses UTF-16 text. Empty text yields the empty element. When the text holds exactly
    // one top-level child element that element is the result, otherwise the nameless
    // document element is. With a non-empty tag the result is the element of that name:
    // the result itself, or the first child of that name, searching on inside the first
    // declaration child met before it. `error`, when given, receives the parse outcome.
    static XmlPtr readText(std::u16string_view text, std::u16string_view tag = {},
                           XmlError* error = nullptr);
    bool isEmptyElement() const { return this == empty().get(); }

    // Adds a child at the end and returns it (the empty element when this is it).
    XmlPtr appendChild(std::u16string_view name, bool declaration = false);
    // Adds an attribute at the end; an empty name adds nothing.
    void appendAttribute(std::u16string_view name, std::optional<std::u16string_view> value);
    void appendText(std::u16string_view text);
    void appendClear(std::u16string_view content, std::u16string_view opening,
                     std::u16string_view closing);

    // First child whose name equals `name` without regard to case, or the empty element.
    XmlPtr childNamed(std::u16string_view name) const;
    XmlPtr childAt(std::size_t index) const;
    // Value of the first attribute whose name equals `name` without regard to case; the
    // empty text when there is none or it has no value.
    std::u16string attributeValue(std::u16string_view name) const;
    std::optional<std::u16string> textAt(std::size_t index) const;

    // Depth >= 0: formatted, one tab per level and a LF after each line. Depth -1: no
    // formatting. The text is measured first and written into one allocation.
    std::u16string writeText(int depth) const;

    const std::u16string& name() const { return name_; }
    bool isDeclaration() const { return declaration_; }
    XmlPtr parent() const { return parent_.lock(); }
    const std::vector<XmlPtr>& children() const { return children_; }
    const std::vector<XmlAttribute>& attributes() const { return attributes_; }
    const std::vector<std::u16string>& texts() const { return texts_; }
    const std::vector<XmlClearSection>& clearSections() const { return clears_; }
    const std::vector<Item>& order() const { return order_; }

private:
    friend class XmlParser;

    template <class Sink>
    void writeTo(int depth, Sink& out) const;
    template <class Sink>
    void writeItems(int depth, Sink& out) const;
    void trim();

    std::u16string name_;
    bool declaration_ = false;
    std::weak_ptr<XmlElement> parent_;
    std::vector<XmlPtr> children_;
    std::vector<XmlAttribute> attributes_;
    std::vector<std::u16string> texts_;
    std::vector<XmlClearSection> clears_;
    std::vector<Item> order_;
};

// Comparison without regard to case, folding ASCII and Latin-1 letters.
bool xmlNamesEqual(std::u16string_view a, std::u16string_view b);

// The five character entities, both ways. decode returns none on an unknown entity.
std::optional<std::u16string> xmlDecodeEntities(std::u16string_view text);
std::u16string xmlEncodeEntities(std::u16string_view text);

}  // namespace wire
