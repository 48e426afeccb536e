/*
 * Holds a small XML tree and converts it to and from UTF-16 text. An element keeps its children,
 * attributes, texts and verbatim clear sections in separate lists, and order_ records the sequence
 * in which children, texts and clear sections were added, so writing can replay it. Writing runs
 * the same writeTo walk twice, first counting with MeasureSink and then filling an exactly sized
 * buffer with WriteSink. Parsing uses one XmlParser per call: next() splits the input into tokens,
 * and parseElement recurses once per open element. A shared empty element stands for "not found"
 * and for a failed parse, and it ignores the append calls.
 */
#include "wire/XmlElement.h"

#include <algorithm>
#include <array>
#include <limits>

#include "wire/Utf.h"

namespace wire {

namespace {

constexpr bool isSpace(char16_t c) { return c == u'\t' || c == u'\n' || c == u'\r' || c == u' '; }

// Case is folded one code unit at a time, so name comparison ignores case only in these ranges.
// For example, 'Ä' (0xC4) becomes 'ä' (0xE4).
constexpr char16_t foldCase(char16_t c) {
    if (c >= u'A' && c <= u'Z') return static_cast<char16_t>(c + 0x20);
    // Latin-1 capitals À..Þ except the multiplication sign; Ÿ folds to ÿ outside the block.
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<char16_t>(c + 0x20);
    if (c == 0x178) return 0xFF;
    return c;
}

// This case-insensitive prefix test is used for entity names and for clear-section opening
// markers.
bool startsWithNoCase(std::u16string_view text, std::u16string_view prefix) {
    return text.size() >= prefix.size() && xmlNamesEqual(text.substr(0, prefix.size()), prefix);
}

// Only trailing white space needs removing, because next() has already skipped white space before
// the token where the text run starts.
std::u16string_view trimTrailingSpace(std::u16string_view text) {
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    return text;
}

// Names are stored with their ';', so a match consumes the terminator as well.
struct Entity {
    std::u16string_view name;  // with its ';'
    char16_t character;
};
// Lookup order in both directions.
constexpr std::array<Entity, 5> kEntities{{
    {u"amp;", u'&'},
    {u"lt;", u'<'},
    {u"gt;", u'>'},
    {u"quot;", u'"'},
    {u"apos;", u'\''},
}};

const Entity* entityFor(char16_t c) {
    for (const Entity& e : kEntities)
        if (e.character == c) return &e;
    return nullptr;
}

// Digits of a character reference; -1 when `c` is not one in `base`.
int digitValue(char16_t c, int base) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (base == 16 && c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (base == 16 && c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

// Code points from 0x10000 up become a surrogate pair. The entity decoder never passes a value
// above 0x10FFFF.
void appendCodePoint(std::u16string& out, char32_t code) {
    if (code < 0x10000) {
        out.push_back(static_cast<char16_t>(code));
    } else {
        code -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
    }
}

// Each special character grows from one unit to '&' plus its name. "a<b" measures 3 + 3 = 6, which
// matches "a&lt;b".
std::size_t encodedLength(std::u16string_view text) {
    std::size_t length = text.size();
    for (char16_t c : text)
        if (const Entity* e = entityFor(c)) length += e->name.size();  // '&' + name - c
    return length;
}

// Counts what a write would produce, so the text can be allocated once.
struct MeasureSink {
    std::size_t length = 0;
    void put(char16_t) { ++length; }
    void put(std::u16string_view s) { length += s.size(); }
    void putEncoded(std::u16string_view s) { length += encodedLength(s); }
    void tabs(int n) { length += static_cast<std::size_t>(n); }
};

// WriteSink writes through a raw pointer with no bounds check. It must only run over a buffer that
// MeasureSink sized for the same element and depth.
struct WriteSink {
    char16_t* out;
    void put(char16_t c) { *out++ = c; }
    void put(std::u16string_view s) { out = std::copy(s.begin(), s.end(), out); }
    void putEncoded(std::u16string_view s) {
        for (char16_t c : s) {
            if (const Entity* e = entityFor(c)) {
                put(u'&');
                put(e->name);
            } else {
                put(c);
            }
        }
    }
    void tabs(int n) { out = std::fill_n(out, n, u'\t'); }
};

}  // namespace

// Lengths are compared first, then the units pairwise after foldCase.
bool xmlNamesEqual(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (foldCase(a[i]) != foldCase(b[i])) return false;
    return true;
}

// Returns nullopt at any '&' that starts neither a known name (matched without regard to case) nor
// a numeric reference ending in ';'. Text with no '&' is copied whole. For example, "a&LT;b&#x41;"
// gives "a<bA".
std::optional<std::u16string> xmlDecodeEntities(std::u16string_view text) {
    std::size_t amp = text.find(u'&');
    if (amp == std::u16string_view::npos) return std::u16string(text);
    std::u16string out(text.substr(0, amp));
    out.reserve(text.size());
    for (std::size_t i = amp; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c != u'&') {
            out.push_back(c);
            continue;
        }
        const std::u16string_view rest = text.substr(i + 1);
        const Entity* named = nullptr;
        for (const Entity& e : kEntities) {
            if (startsWithNoCase(rest, e.name)) {
                named = &e;
                break;
            }
        }
        if (named) {
            out.push_back(named->character);
            // This skips the name and its ';'. The loop's ++i skips the '&'.
            i += named->name.size();
            continue;
        }
        // A bare '&' or an unknown name makes the whole decode fail, not just this reference.
        if (rest.empty() || rest[0] != u'#') return std::nullopt;
        std::size_t j = 1;
        int base = 10;
        if (j < rest.size() && (rest[j] == u'x' || rest[j] == u'X')) {
            base = 16;
            ++j;
        }
        const std::size_t firstDigit = j;
        char32_t code = 0;
        for (; j < rest.size(); ++j) {
            const int d = digitValue(rest[j], base);
            if (d < 0) break;
            code = code * static_cast<char32_t>(base) + static_cast<char32_t>(d);
            if (code > 0x10FFFF) return std::nullopt;  // no such character; also stops overflow
        }
        // A reference needs at least one digit and a ';' straight after the digits, so "&#;" and
        // "&#65" both fail.
        if (j == firstDigit || j >= rest.size() || rest[j] != u';') return std::nullopt;
        appendCodePoint(out, code);
        // rest starts after the '&'. In "&#65;" the ';' is at j = 3, so i moves 4 onto the ';' and
        // the loop's ++i leaves the reference.
        i += j + 1;
    }
    return out;
}

// The string is sized by encodedLength, so WriteSink fills it exactly.
std::u16string xmlEncodeEntities(std::u16string_view text) {
    std::u16string out(encodedLength(text), u'\0');
    WriteSink sink{out.data()};
    sink.putEncoded(text);
    return out;
}

// ---- elements ---------------------------------------------------------------------------

XmlElement::XmlElement(Key, std::u16string name, bool declaration)
    : name_(std::move(name)), declaration_(declaration) {}

const XmlPtr& XmlElement::empty() {
    // Built once (thread-safe static initialisation) and never changed afterwards: every
    // mutating member checks isEmptyElement() first.
    static const XmlPtr instance = std::make_shared<XmlElement>(Key{}, std::u16string{}, false);
    return instance;
}

XmlPtr XmlElement::newMessage() { return create(u"M"); }

XmlPtr XmlElement::create(std::u16string_view name, bool declaration) {
    return std::make_shared<XmlElement>(Key{}, std::u16string(name), declaration);
}

// The child gets a weak link back to this parent. Its order_ entry points at its index in
// children_, so it is written after anything appended earlier. On the shared empty element the
// call returns that element, so chained appends all land on it and change nothing.
XmlPtr XmlElement::appendChild(std::u16string_view name, bool declaration) {
    if (isEmptyElement()) return empty();
    XmlPtr child = create(name, declaration);
    child->parent_ = weak_from_this();
    order_.push_back({ItemKind::Child, static_cast<uint32_t>(children_.size())});
    children_.push_back(child);
    return child;
}

// An absent value is written as a bare name, and an empty name is dropped. Duplicate names are all
// kept, and lookups return the first.
void XmlElement::appendAttribute(std::u16string_view name,
                                 std::optional<std::u16string_view> value) {
    if (isEmptyElement() || name.empty()) return;
    attributes_.push_back({std::u16string(name),
                           value ? std::optional<std::u16string>(std::u16string(*value))
                                 : std::nullopt});
}

// Text is stored raw; entities are encoded only when it is written.
void XmlElement::appendText(std::u16string_view text) {
    if (isEmptyElement()) return;
    order_.push_back({ItemKind::Text, static_cast<uint32_t>(texts_.size())});
    texts_.emplace_back(text);
}

// The content and its markers are written back verbatim, without entity encoding.
void XmlElement::appendClear(std::u16string_view content, std::u16string_view opening,
                             std::u16string_view closing) {
    if (isEmptyElement()) return;
    order_.push_back({ItemKind::Clear, static_cast<uint32_t>(clears_.size())});
    clears_.push_back(
        {std::u16string(content), std::u16string(opening), std::u16string(closing)});
}

// Returns the first child whose name matches without regard to case, or the shared empty element
// when there is none.
XmlPtr XmlElement::childNamed(std::u16string_view name) const {
    for (const XmlPtr& child : children_)
        if (xmlNamesEqual(child->name_, name)) return child;
    return empty();
}

XmlPtr XmlElement::childAt(std::size_t index) const {
    return index < children_.size() ? children_[index] : empty();
}

// A missing attribute and a valueless one both give an empty string.
std::u16string XmlElement::attributeValue(std::u16string_view name) const {
    for (const XmlAttribute& a : attributes_)
        if (xmlNamesEqual(a.name, name)) return a.value.value_or(std::u16string{});
    return {};
}

// The index counts texts only, not children or clear sections.
std::optional<std::u16string> XmlElement::textAt(std::size_t index) const {
    if (index < texts_.size()) return texts_[index];
    return std::nullopt;
}

// The parser calls this when an element ends, to drop spare capacity.
void XmlElement::trim() {
    children_.shrink_to_fit();
    attributes_.shrink_to_fit();
    texts_.shrink_to_fit();
    clears_.shrink_to_fit();
    order_.shrink_to_fit();
}

// ---- writing ----------------------------------------------------------------------------

template <class Sink>
void XmlElement::writeItems(int depth, Sink& out) const {
    // A negative depth means unformatted output: no tabs and no newlines anywhere below.
    const bool formatted = depth >= 0;
    for (const Item& item : order_) {
        switch (item.kind) {
        case ItemKind::Child:
            children_[item.index]->writeTo(depth, out);
            break;
        case ItemKind::Text: {
            const std::u16string& text = texts_[item.index];
            // An empty text writes nothing, not even its indentation.
            if (text.empty()) break;
            if (formatted) out.tabs(depth);
            out.putEncoded(text);
            if (formatted) out.put(u'\n');
            break;
        }
        case ItemKind::Clear: {
            const XmlClearSection& clear = clears_[item.index];
            // The opening marker is indented only when present. The content and closing marker
            // follow it exactly as stored.
            if (!clear.opening.empty()) {
                if (formatted) out.tabs(depth);
                out.put(clear.opening);
            }
            out.put(clear.content);
            out.put(clear.closing);
            if (formatted) out.put(u'\n');
            break;
        }
        }
    }
}

template <class Sink>
void XmlElement::writeTo(int depth, Sink& out) const {
    // Example: element "a" with x="1" and text "hi" at depth 0 writes "<a x=\"1\">\n\thi\n</a>\n";
    // at depth -1 it writes "<a x=\"1\">hi</a>".
    const bool formatted = depth >= 0;
    if (name_.empty()) {  // a document element: its items only
        writeItems(depth, out);
        return;
    }
    if (formatted) out.tabs(depth);
    out.put(u'<');
    if (declaration_) out.put(u'?');
    out.put(name_);
    // Each attribute is preceded by the space that the writer puts after the name or the
    // previous attribute; the final space is the one the closing text replaces.
    for (const XmlAttribute& a : attributes_) {
        if (a.name.empty()) continue;
        out.put(u' ');
        out.put(a.name);
        if (a.value) {
            out.put(u'=');
            out.put(u'"');
            out.putEncoded(*a.value);
            out.put(u'"');
        }
    }
    // A declaration closes with "?>" and writes its items after it at its own depth, because the
    // parser places the rest of the document inside the declaration.
    if (declaration_) {
        out.put(u"?>");
        if (formatted) out.put(u'\n');
        writeItems(depth, out);
        return;
    }
    // An element with no items is written in short form, such as <a x="1"/>.
    if (order_.empty()) {
        out.put(u"/>");
        if (formatted) out.put(u'\n');
        return;
    }
    out.put(u'>');
    if (formatted) out.put(u'\n');
    // Children go one level deeper when output is formatted; -1 stays -1.
    writeItems(formatted ? depth + 1 : -1, out);
    if (formatted) out.tabs(depth);
    out.put(u"</");
    out.put(name_);
    out.put(u'>');
    if (formatted) out.put(u'\n');
}

// A depth of 0 or more indents with tabs and ends each line with '\n'. A depth of -1 or below
// writes everything on one line.
std::u16string XmlElement::writeText(int depth) const {
    // Children are written one level deeper; keep that arithmetic far from overflow.
    depth = std::clamp(depth, -1, std::numeric_limits<int>::max() / 2);
    // The first pass only counts and the second fills a string of exactly that length, so the tree
    // must not change between them.
    MeasureSink measure;
    writeTo(depth, measure);
    std::u16string text(measure.length, u'\0');
    WriteSink sink{text.data()};
    writeTo(depth, sink);
    return text;
}

// ---- parsing ----------------------------------------------------------------------------

// One parse: the input, the position, the outcome and the pending end tag. Lives for one
// readText call only, so parses on different threads share nothing.
class XmlParser {
public:
    explicit XmlParser(std::u16string_view text) : in_(text) {}

    void parseElement(XmlElement& element, bool insideTag, std::size_t depth);
    XmlError error() const { return error_; }
    // MissingEndTag is recorded but is not fatal: readText still returns the tree and reports the
    // error.
    bool failed() const { return error_ != XmlError::None && error_ != XmlError::MissingEndTag; }

private:
    enum class Tok {
        End,
        Clear,
        Quoted,
        ShortClose,
        EndTagStart,
        DeclarationStart,
        TagStart,
        Equals,
        Close,
        Plain
    };
    // begin and end index into in_; marker is set only for a Clear token.
    struct Token {
        Tok kind = Tok::End;
        std::size_t begin = 0;
        std::size_t end = 0;
        const XmlClearMarker* marker = nullptr;
    };

    Token next();
    std::u16string_view textOf(const Token& t) const { return in_.substr(t.begin, t.end - t.begin); }
    void fail(XmlError kind) { error_ = kind; }
    void noteMissingEndTag() {
        if (error_ == XmlError::None) error_ = XmlError::MissingEndTag;
    }
    // Kept out of line: they return before the parser descends, so their locals need not
    // sit in every level's stack frame.
    [[gnu::noinline]] bool parseTag(XmlElement& element, bool& ended);
    [[gnu::noinline]] XmlElement& openChild(XmlElement& parent, const Token& nameToken,
                                            bool declaration);
    [[gnu::noinline]] bool flushText(XmlElement& element, std::size_t& textBegin,
                                     std::size_t markupBegin, bool decode);
    bool endTagCloses(const XmlElement& element, std::u16string_view endName) const;
    static void addAttribute(XmlElement& element, std::u16string_view name,
                             std::optional<std::u16string> value);

    std::u16string_view in_;
    std::size_t pos_ = 0;
    XmlError error_ = XmlError::None;
    // Set when an end tag names an element further out. Each enclosing parseElement then returns
    // until one whose name the tag matches clears it.
    bool endTagPending_ = false;
    // A view into in_, valid only for this parse.
    std::u16string_view pendingEndName_;
};

// Skips white space and returns one token, advancing pos_. Clear markers are tried first, so their
// '<' is not taken as a tag start. A plain token runs up to white space or a delimiter, so "ab=c"
// gives Plain, Equals and Plain.
XmlParser::Token XmlParser::next() {
    const std::size_t n = in_.size();
    while (pos_ < n && isSpace(in_[pos_])) ++pos_;
    Token t;
    t.begin = pos_;
    if (pos_ >= n) {
        t.end = pos_;
        return t;
    }
    const std::u16string_view rest = in_.substr(pos_);
    for (const XmlClearMarker& marker : kXmlClearMarkers) {
        if (rest[0] != u'<') break;  // every opening marker starts with "<"
        if (startsWithNoCase(rest, marker.opening)) {
            t.kind = Tok::Clear;
            t.marker = &marker;
            pos_ += marker.opening.size();
            t.end = pos_;
            return t;
        }
    }
    const char16_t c = in_[pos_];
    const char16_t following = pos_ + 1 < n ? in_[pos_ + 1] : u'\0';
    auto single = [&](Tok kind, std::size_t length) {
        t.kind = kind;
        pos_ += length;
        t.end = pos_;
        return t;
    };
    if (c == u'"' || c == u'\'') {
        for (std::size_t j = pos_ + 1; j < n && in_[j] != u'<'; ++j)
            if (in_[j] == c) return single(Tok::Quoted, j + 1 - pos_);
        // Unterminated before "<" or the end: the quote starts plain text.
    } else if (c == u'/' && following == u'>') {
        return single(Tok::ShortClose, 2);
    } else if (c == u'<') {
        if (following == u'/') return single(Tok::EndTagStart, 2);
        if (following == u'?') return single(Tok::DeclarationStart, 2);
        return single(Tok::TagStart, 1);
    } else if (c == u'=') {
        return single(Tok::Equals, 1);
    } else if (c == u'>') {
        return single(Tok::Close, 1);
    }
    t.kind = Tok::Plain;
    std::size_t j = pos_ + 1;
    for (; j < n; ++j) {
        const char16_t d = in_[j];
        if (isSpace(d)) {
            t.end = j;
            pos_ = j + 1;
            return t;
        }
        // '/' ends a plain token only before '>'. "a/b" stays one token, while "a/>" gives "a" and
        // then ShortClose.
        if (d == u'<' || d == u'=' || d == u'>' || (d == u'/' && j + 1 < n && in_[j + 1] == u'>'))
            break;
    }
    t.end = j;
    pos_ = j;
    return t;
}

// In a declaration, the last name before "?>" arrives with a trailing '?', which is removed. A
// name that was only "?" is dropped altogether.
void XmlParser::addAttribute(XmlElement& element, std::u16string_view name,
                             std::optional<std::u16string> value) {
    if (element.declaration_ && !name.empty() && name.back() == u'?') name.remove_suffix(1);
    if (name.empty()) return;
    element.attributes_.push_back({std::u16string(name), std::move(value)});
}

// Reads the attribute part of a tag. Returns false when the parse failed; `ended` is set
// when a short-hand close ended the element.
bool XmlParser::parseTag(XmlElement& element, bool& ended) {
    // Name expects an attribute name or the tag close, Equals follows a name, and Value follows
    // '='. For example, `a="1" b>` gives a="1" and then a bare b.
    enum class Expect { Name, Equals, Value } expect = Expect::Name;
    std::u16string_view name;
    for (;;) {
        const Token t = next();
        switch (expect) {
        case Expect::Name:
            if (t.kind == Tok::Plain) {
                name = textOf(t);
                expect = Expect::Equals;
                continue;
            }
            if (t.kind == Tok::Close) return true;
            if (t.kind == Tok::ShortClose) {
                ended = true;
                return true;
            }
            fail(XmlError::UnexpectedToken);
            return false;
        case Expect::Equals:
            if (t.kind == Tok::Plain) {
                // A bare name is kept as written, "?" and all; only the last one before
                // the close loses the "?" that ends a declaration.
                element.attributes_.push_back({std::u16string(name), std::nullopt});
                name = textOf(t);
                continue;
            }
            if (t.kind == Tok::Close || t.kind == Tok::ShortClose) {
                addAttribute(element, name, std::nullopt);
                ended = t.kind == Tok::ShortClose;
                return true;
            }
            if (t.kind == Tok::Equals) {
                expect = Expect::Value;
                continue;
            }
            fail(XmlError::UnexpectedToken);
            return false;
        case Expect::Value: {
            if (t.kind != Tok::Plain && t.kind != Tok::Quoted) {
                fail(XmlError::UnexpectedToken);
                return false;
            }
            std::u16string_view raw = textOf(t);
            // For an unquoted value that ends a declaration, such as v=1.0?>, the plain token is
            // "1.0?" and loses its '?'.
            if (element.declaration_ && !raw.empty() && raw.back() == u'?') raw.remove_suffix(1);
            // A quoted token includes both quotes, and they are removed before entity decoding.
            if (t.kind == Tok::Quoted) raw = raw.substr(1, raw.size() - 2);
            std::optional<std::u16string> value = xmlDecodeEntities(raw);
            if (!value) {
                fail(XmlError::UnknownEntity);
                return false;
            }
            element.attributes_.push_back({std::u16string(name), std::move(value)});
            expect = Expect::Name;
            continue;
        }
        }
    }
}

// Cuts the run from textBegin to markupBegin out of the input in one piece, so inner spacing is
// kept exactly, and resets textBegin for the next run. Text before a clear section is stored
// undecoded.
bool XmlParser::flushText(XmlElement& element, std::size_t& textBegin, std::size_t markupBegin,
                          bool decode) {
    if (textBegin == std::u16string_view::npos) return true;
    const std::u16string_view raw =
        trimTrailingSpace(in_.substr(textBegin, markupBegin - textBegin));
    textBegin = std::u16string_view::npos;
    if (!decode) {
        element.appendText(raw);
        return true;
    }
    std::optional<std::u16string> text = xmlDecodeEntities(raw);
    if (!text) {
        fail(XmlError::UnknownEntity);
        return false;
    }
    // The decoded string is moved in directly, with the same order_ entry that appendText would
    // add.
    element.order_.push_back(
        {XmlElement::ItemKind::Text, static_cast<uint32_t>(element.texts_.size())});
    element.texts_.push_back(std::move(*text));
    return true;
}

// Adds the child named by `nameToken`; the parent's list keeps it alive.
XmlElement& XmlParser::openChild(XmlElement& parent, const Token& nameToken, bool declaration) {
    std::u16string_view name = textOf(nameToken);
    // "<?xml?>": the plain token runs up to ">", so it holds the "?" that ends the
    // declaration; without this the name would grow a "?" on every write and read.
    if (declaration && name.size() > 1 && name.back() == u'?' && nameToken.end < in_.size() &&
        in_[nameToken.end] == u'>')
        name.remove_suffix(1);
    return *parent.appendChild(name, declaration);
}

// The end tag closes the element when it spells the element's name, without regard to
// case, followed by a delimiter; inside a plain token only "/" can follow.
bool XmlParser::endTagCloses(const XmlElement& element, std::u16string_view endName) const {
    const std::u16string& name = element.name_;
    if (name.empty() || endName.size() < name.size()) return false;
    if (!xmlNamesEqual(endName.substr(0, name.size()), name)) return false;
    return endName.size() == name.size() || endName[name.size()] == u'/';
}

// One call per open element: starts inside the element's tag (the document element starts
// in content) and returns when the element ends. Depth is bounded by kXmlMaxDepth.
void XmlParser::parseElement(XmlElement& element, bool insideTag, std::size_t depth) {
    if (insideTag) {
        bool ended = false;
        if (!parseTag(element, ended)) return;
        if (ended) {
            element.trim();
            return;
        }
    }
    constexpr std::size_t kNoText = std::u16string_view::npos;
    std::size_t textBegin = kNoText;
    for (;;) {
        const Token t = next();
        switch (t.kind) {
        case Tok::Plain:
        case Tok::Quoted:
        case Tok::Equals:
        case Tok::Close:
        case Tok::ShortClose:
            if (textBegin == kNoText) textBegin = t.begin;
            continue;
        case Tok::TagStart:
        case Tok::DeclarationStart: {
            if (!flushText(element, textBegin, t.begin, true)) return;
            const Token nameToken = next();
            if (nameToken.kind != Tok::Plain) {
                fail(XmlError::MissingTagName);
                return;
            }
            // Depth is checked before the recursion, so input nested deeper than kXmlMaxDepth
            // stops with TooDeep instead of growing the stack.
            if (depth + 1 > kXmlMaxDepth) {
                fail(XmlError::TooDeep);
                return;
            }
            XmlElement& child = openChild(element, nameToken, t.kind == Tok::DeclarationStart);
            parseElement(child, true, depth + 1);
            if (failed()) return;
            if (!endTagPending_) continue;
            // For <a><b></a>, b records MissingEndTag and returns with "a" pending. a matches it,
            // clears it and ends too. A tag that is still pending at the document level is
            // UnmatchedEndTag.
            if (depth == 0) {
                fail(XmlError::UnmatchedEndTag);
                return;
            }
            if (endTagCloses(element, pendingEndName_)) endTagPending_ = false;
            element.trim();
            return;
        }
        case Tok::EndTagStart: {
            if (!flushText(element, textBegin, t.begin, true)) return;
            const Token nameToken = next();
            // An end tag must be exactly a name token followed by '>', so "</a x>" fails.
            if (nameToken.kind != Tok::Plain || next().kind != Tok::Close) {
                fail(XmlError::MissingEndTagName);
                return;
            }
            // At the top level no element is open that the end tag could name.
            if (depth == 0) {
                fail(XmlError::UnmatchedEndTag);
                return;
            }
            if (!endTagCloses(element, textOf(nameToken))) {
                noteMissingEndTag();
                endTagPending_ = true;
                pendingEndName_ = textOf(nameToken);
            }
            element.trim();
            return;
        }
        case Tok::Clear: {
            if (!flushText(element, textBegin, t.begin, false)) return;
            // The closing marker is searched for with case, unlike the opening marker. Everything
            // in between, '<' and '&' included, is kept untouched.
            const std::size_t close = in_.find(t.marker->closing, t.end);
            if (close == std::u16string_view::npos) {
                fail(XmlError::UnmatchedClearMarker);
                return;
            }
            element.appendClear(in_.substr(t.end, close - t.end), t.marker->opening,
                                t.marker->closing);
            pos_ = close + t.marker->closing.size();
            continue;
        }
        case Tok::End:
            // Running out of input inside an ordinary element is reported but not fatal. A
            // declaration has no end tag and simply ends with the input.
            if (!element.declaration_ && depth > 0) noteMissingEndTag();
            element.trim();
            return;
        }
    }
}

// Parses into a nameless document element. A failed parse returns the shared empty element, with
// the error stored when `error` is given. With a tag, the result is the first matching element
// among the top-level children, or inside a declaration met first.
XmlPtr XmlElement::readText(std::u16string_view text, std::u16string_view tag, XmlError* error) {
    if (error) *error = XmlError::None;
    if (text.empty()) return empty();

    XmlPtr document = create(u"");
    XmlParser parser(text);
    parser.parseElement(*document, false, 0);
    if (error) *error = parser.error();
    if (parser.failed()) return empty();

    XmlPtr result = document;
    // The child is unwrapped only when it stands alone, with no text or clear section beside it,
    // and it then loses its parent link.
    if (document->order_.size() == 1 && document->order_[0].kind == ItemKind::Child) {
        result = document->children_[0];
        result->parent_.reset();
    }
    if (tag.empty() || (!result->name_.empty() && xmlNamesEqual(result->name_, tag)))
        return result;

    // Search the children in order; a declaration met first holds the rest of the document,
    // so the search goes on inside it. Ends because every step goes one level down.
    const XmlElement* place = result.get();
    for (;;) {
        const XmlElement* nextPlace = nullptr;
        for (const XmlPtr& child : place->children_) {
            if (!child->name_.empty() && xmlNamesEqual(child->name_, tag)) return child;
            if (child->declaration_) {
                nextPlace = child.get();
                break;
            }
        }
        if (!nextPlace) return empty();
        place = nextPlace;
    }
}

}  // namespace wire
