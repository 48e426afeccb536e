/*
 * Tests XmlElement, a tree whose elements hold attributes, child elements, texts and clear
 * sections (raw runs such as CDATA or comments). Each element also keeps an order list that
 * records document order across those kinds. writeText writes at a depth, with tabs and newlines,
 * or unformatted at -1. readText parses UTF-16 text, reports an XmlError and can return the first
 * element matching a tag. Failed parses give a shared empty element that ignores every append and
 * answers lookups with itself. The cases cover exact output, token rules, entities,
 * case-insensitive lookup, the nesting limit and concurrent use.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "wire/Utf.h"
#include "wire/XmlElement.h"

namespace wire {

// gtest finds this overload by argument-dependent lookup, which is why it sits in wire and not in
// the anonymous namespace; failure messages then show the error's integer value.
void PrintTo(XmlError e, std::ostream* os) { *os << "XmlError(" << static_cast<int>(e) << ")"; }

namespace {

// Tests state inputs and expectations in UTF-8 so failures print readably.
std::u16string w(std::string_view utf8) { return utf8ToUtf16(utf8); }
// Converts back to UTF-8 so comparisons and failure output use ordinary strings.
std::string n(std::u16string_view text) { return utf16ToUtf8(text); }

// An empty tag asks for no search, and error may be null when the test ignores it.
XmlPtr parse(std::string_view utf8, std::string_view tag = {}, XmlError* error = nullptr) {
    return XmlElement::readText(w(utf8), w(tag), error);
}

// Depth -1 writes without whitespace; depth 0 and up indents with that many tabs.
std::string written(const XmlPtr& e, int depth) { return n(e->writeText(depth)); }

// ---- writing ------------------------------------------------------------------------

struct WriteCase {
    const char* label;
    // A factory rather than a built tree, so every case starts from a fresh element.
    std::function<XmlPtr()> build;
    int depth;
    std::string expected;
};

// appendChild returns the new child, so the attribute lands on the child. Two children with the
// same name are both kept.
XmlPtr messageWithTwoChildren() {
    XmlPtr m = XmlElement::newMessage();
    m->appendChild(u"u")->appendAttribute(u"a", u"1");
    m->appendChild(u"u")->appendAttribute(u"a", u"2");
    return m;
}

// appendClear takes the content, then the opening and closing markers; the content is written
// between them without entity encoding.
XmlPtr mixedItems() {
    XmlPtr m = XmlElement::newMessage();
    m->appendText(u"first");
    m->appendChild(u"c");
    m->appendText(u"");  // empty texts are not written
    m->appendClear(u"<raw & kept>", u"<![CDATA[", u"]]>");
    m->appendText(u"a<b");
    return m;
}

// The document element has an empty name. Passing true makes "xml" a declaration, and the SERVER
// element is appended under that declaration.
XmlPtr declarationWithRoot() {
    XmlPtr doc = XmlElement::create(u"");
    XmlPtr decl = doc->appendChild(u"xml", true);
    decl->appendAttribute(u"version", u"1.0");
    decl->appendChild(u"SERVER")->appendAttribute(u"port", u"7780");
    return doc;
}

// In formatted output each item gets its own line, one tab deeper than its parent. A declaration's
// children follow it at the same depth instead of nesting. A value-less attribute is written as a
// bare name, and an attribute with an empty name is dropped. Texts encode '<' while clear sections
// stay raw. A clear section with an empty opening marker is written without indentation.
TEST(XmlWrite, ProducesExactTextFormattedAndUnformatted) {
    const WriteCase cases[] = {
        {"empty message", [] { return XmlElement::newMessage(); }, 0, "<M/>\n"},
        {"empty message unformatted", [] { return XmlElement::newMessage(); }, -1, "<M/>"},
        {"empty message indented", [] { return XmlElement::newMessage(); }, 2, "\t\t<M/>\n"},
        {"info attribute",
         [] {
             XmlPtr m = XmlElement::newMessage();
             m->appendAttribute(u"info", u"PresentEnd");
             return m;
         },
         0, "<M info=\"PresentEnd\"/>\n"},
        {"value-less and empty-valued attributes",
         [] {
             XmlPtr m = XmlElement::newMessage();
             m->appendAttribute(u"flag", std::nullopt);
             m->appendAttribute(u"homepage", u"");
             m->appendAttribute(u"", u"dropped");
             return m;
         },
         0, "<M flag homepage=\"\"/>\n"},
        {"encoded attribute", [] {
             XmlPtr m = XmlElement::newMessage();
             m->appendAttribute(u"v", u"&<>\"'x");
             return m;
         }, -1, "<M v=\"&amp;&lt;&gt;&quot;&apos;x\"/>"},
        {"two children", messageWithTwoChildren, 0, "<M>\n\t<u a=\"1\"/>\n\t<u a=\"2\"/>\n</M>\n"},
        {"two children at depth 1", messageWithTwoChildren, 1,
         "\t<M>\n\t\t<u a=\"1\"/>\n\t\t<u a=\"2\"/>\n\t</M>\n"},
        {"two children unformatted", messageWithTwoChildren, -1, "<M><u a=\"1\"/><u a=\"2\"/></M>"},
        {"items in document order", mixedItems, 0,
         "<M>\n\tfirst\n\t<c/>\n\t<![CDATA[<raw & kept>]]>\n\ta&lt;b\n</M>\n"},
        {"items unformatted", mixedItems, -1, "<M>first<c/><![CDATA[<raw & kept>]]>a&lt;b</M>"},
        {"clear section without opening marker",
         [] {
             XmlPtr m = XmlElement::newMessage();
             m->appendClear(u"raw", u"", u"|end");
             return m;
         },
         0, "<M>\nraw|end\n</M>\n"},
        {"declaration holds the rest at the same depth", declarationWithRoot, 0,
         "<?xml version=\"1.0\"?>\n<SERVER port=\"7780\"/>\n"},
        {"declaration indented", declarationWithRoot, 1,
         "\t<?xml version=\"1.0\"?>\n\t<SERVER port=\"7780\"/>\n"},
        {"declaration unformatted", declarationWithRoot, -1,
         "<?xml version=\"1.0\"?><SERVER port=\"7780\"/>"},
        {"declaration without attributes",
         [] { return XmlElement::create(u"x", true); }, -1, "<?x?>"},
        {"the empty element writes nothing", [] { return XmlElement::empty(); }, 0, ""},
    };
    for (const WriteCase& c : cases) {
        EXPECT_EQ(written(c.build(), c.depth), c.expected) << c.label;
    }
}

// ---- parsing ------------------------------------------------------------------------

struct ParseCase {
    const char* label;
    std::string input;
    XmlError error;
    // On MissingEndTag the recovered tree is still written here.
    std::string unformatted;  // the result written at depth -1; "" for a failed parse
};

// Attribute values may be unquoted, single- or double-quoted, and are always written
// double-quoted. Content text is trimmed at its ends. An end tag matches without regard to case,
// and the start tag's spelling is kept. An end tag for an outer element closes the inner ones and
// reports MissingEndTag but keeps the tree. Text before a clear section is not decoded, so "&amp;"
// comes back as "&amp;amp;". A clear section is written with the marker's stored spelling,
// "<Script>", not the input's.
TEST(XmlRead, FollowsTheTokenAndElementRules) {
    const ParseCase cases[] = {
        {"bare attribute", "<M flag/>", XmlError::None, "<M flag/>"},
        {"plain, single- and double-quoted values", "<M a=1 b='2' c=\"x y\"/>", XmlError::None,
         "<M a=\"1\" b=\"2\" c=\"x y\"/>"},
        {"bare name before another", "<M a b=1/>", XmlError::None, "<M a b=\"1\"/>"},
        {"white space anywhere in a tag", "<M\r\n\ta = \"1\"\t/>", XmlError::None, "<M a=\"1\"/>"},
        {"name ends at '/>'", "<M a/>", XmlError::None, "<M a/>"},
        {"content text keeps inner white space", "<M>  hello   world \r\n</M>", XmlError::None,
         "<M>hello   world</M>"},
        {"'=', '>', '/>' and quotes are content text", "<M>a=b > \"c\" /></M>", XmlError::None,
         "<M>a=b &gt; &quot;c&quot; /&gt;</M>"},
        {"quote without its pair before '<'", "<M>say \"hi<b/></M>", XmlError::None,
         "<M>say &quot;hi<b/></M>"},
        {"quote inside a value token", "<M a=x\"y/>", XmlError::None, "<M a=\"x&quot;y\"/>"},
        {"end tag matched without regard to case", "<Msg></mSG>", XmlError::None, "<Msg/>"},
        {"end tag name followed by '/'", "<a></a/b>", XmlError::None, "<a/>"},
        {"text between children", "<M>one<c/>two</M>", XmlError::None, "<M>one<c/>two</M>"},
        {"text at the top level is dropped", "hello", XmlError::None, ""},
        {"text after the root is dropped", "<M/>trailing", XmlError::None, "<M/>"},
        {"two roots give the document element", "<A/><B/>", XmlError::None, "<A/><B/>"},
        {"root without end tag", "<M><u>text", XmlError::MissingEndTag, "<M><u/></M>"},
        {"end tag closes outer elements", "<a><b><c></a><d/>", XmlError::MissingEndTag,
         "<a><b><c/></b></a><d/>"},
        {"declaration", "<?xml version=\"1.0\"?><SERVER port=\"7780\"/>", XmlError::None,
         "<?xml version=\"1.0\"?><SERVER port=\"7780\"/>"},
        {"declaration with plain values", "<?xml version=1.0 encoding=UTF-16?>", XmlError::None,
         "<?xml version=\"1.0\" encoding=\"UTF-16\"?>"},
        {"declaration bare name loses its '?'", "<?xml standalone?>", XmlError::None,
         "<?xml standalone?>"},
        {"declaration name before '?>'", "<?p?><B/>", XmlError::None, "<?p?><B/>"},
        {"declaration ended by an ancestor's end tag", "<A><?p?><B/></A><C/>",
         XmlError::MissingEndTag,
         "<A><?p?><B/></A><C/>"},
        {"CDATA keeps markup raw", "<M><![CDATA[<x a='&'>]]></M>", XmlError::None,
         "<M><![CDATA[<x a='&'>]]></M>"},
        {"text before a clear section is not decoded", "<M>a &amp; b<![CDATA[x]]></M>",
         XmlError::None, "<M>a &amp;amp; b<![CDATA[x]]></M>"},
        {"comment", "<M>\n<!-- a <b> c -->\n</M>", XmlError::None, "<M><!-- a <b> c --></M>"},
        {"opening marker matched without regard to case",
         "<M><script>if (a<b) go();</Script></M>", XmlError::None,
         "<M><Script>if (a<b) go();</Script></M>"},
        {"doctype", "<!DOCTYPE note><M/>", XmlError::None, "<!DOCTYPE note><M/>"},

        {"tag start without name", "<M><></M>", XmlError::MissingTagName, ""},
        {"declaration start without name", "<M><?=x?></M>", XmlError::MissingTagName, ""},
        {"'<' at the end", "<M><", XmlError::MissingTagName, ""},
        {"end tag without name", "<M></>", XmlError::MissingEndTagName, ""},
        {"end tag without '>'", "<M></M", XmlError::MissingEndTagName, ""},
        {"end tag with an attribute", "<M></M x>", XmlError::MissingEndTagName, ""},
        {"end tag of no open element", "<a></b>", XmlError::UnmatchedEndTag, ""},
        {"end tag at the top level", "</a>", XmlError::UnmatchedEndTag, ""},
        {"end tag after the root", "<a/></a>", XmlError::UnmatchedEndTag, ""},
        {"unclosed CDATA", "<M><![CDATA[abc</M>", XmlError::UnmatchedClearMarker, ""},
        {"closing marker searched with case", "<M><pre>x</pre></M>",
         XmlError::UnmatchedClearMarker, ""},
        {"unclosed comment", "<M><!-- x", XmlError::UnmatchedClearMarker, ""},
        {"no value after '='", "<M a=>", XmlError::UnexpectedToken, ""},
        {"'=' instead of a name", "<M =1/>", XmlError::UnexpectedToken, ""},
        {"tag not closed", "<M a=\"1\"", XmlError::UnexpectedToken, ""},
        {"tag inside a tag", "<M <x>>", XmlError::UnexpectedToken, ""},
        {"unknown entity in a value", "<M a=\"&foo;\"/>", XmlError::UnknownEntity, ""},
        {"bare ampersand in text", "<M>x & y</M>", XmlError::UnknownEntity, ""},
        {"reference without ';'", "<M>&#65</M>", XmlError::UnknownEntity, ""},
        {"reference without digits", "<M>&#;</M>", XmlError::UnknownEntity, ""},
        {"wrong hexadecimal digit", "<M>&#x4G;</M>", XmlError::UnknownEntity, ""},
        {"code beyond Unicode", "<M a=\"&#x110000;\"/>", XmlError::UnknownEntity, ""},
        {"huge decimal code", "<M a=\"&#99999999999999999999;\"/>", XmlError::UnknownEntity, ""},
    };
    // Each case is checked three ways: the reported error, the unformatted rewrite and whether the
    // result is the empty element.
    for (const ParseCase& c : cases) {
        XmlError error = XmlError::None;
        const XmlPtr e = parse(c.input, {}, &error);
        EXPECT_EQ(error, c.error) << c.label;
        EXPECT_EQ(written(e, -1), c.unformatted) << c.label;
        // MissingEndTag is the only error that still returns a tree; every other error yields the
        // empty element.
        const bool shouldFail = c.error != XmlError::None && c.error != XmlError::MissingEndTag;
        EXPECT_EQ(e->isEmptyElement(), shouldFail) << c.label;
    }
}

TEST(XmlRead, EmptyTextIsTheEmptyElement) {
    // The error starts as something other than None so the check below shows readText actually
    // overwrote it.
    XmlError error = XmlError::UnknownEntity;
    EXPECT_TRUE(XmlElement::readText(u"", u"", &error)->isEmptyElement());
    EXPECT_EQ(error, XmlError::None);
}

// Each value is placed in both an attribute and a text, and both must decode alike. Entity names
// ignore case, and numeric references take decimal or x/X hex with digits in either case. Leading
// zeros are allowed, and a code above 0xFFFF becomes two UTF-16 units, shown here as its four
// UTF-8 bytes.
TEST(XmlRead, DecodesEntitiesAndReferences) {
    const struct {
        std::string value;
        std::string decoded;
    } cases[] = {
        {"&amp;&lt;&gt;&quot;&apos;", "&<>\"'"},
        {"&AMP;&Lt;&GT;&QUOT;&Apos;", "&<>\"'"},
        {"&#65;&#x41;&#X41;&#x4a;&#x4A;", "AAAJJ"},
        {"caf&#233; &#x20AC;", "café €"},
        {"&#x1F600;", "\xF0\x9F\x98\x80"},  // becomes a surrogate pair
        {"&#0065;x", "Ax"},
    };
    for (const auto& c : cases) {
        const XmlPtr e = parse("<M v=\"" + c.value + "\">" + c.value + "</M>");
        EXPECT_EQ(n(e->attributeValue(u"v")), c.decoded) << c.value;
        EXPECT_EQ(n(e->textAt(0).value_or(u"<none>")), c.decoded) << c.value;
    }
}

// The value holds every character that needs encoding plus a literal "&amp;", which must be
// encoded again on write. It has no white space at its ends, so trimming on read loses nothing in
// either formatting mode.
TEST(XmlRead, SpecialCharactersRoundTripThroughValuesAndTexts) {
    const std::u16string nasty = u"a & b < c > d \" e ' f &amp; \u00e9\u4e2d";
    XmlPtr m = XmlElement::newMessage();
    m->appendAttribute(u"v", nasty);
    m->appendText(nasty);
    for (int depth : {0, -1}) {
        const XmlPtr back = XmlElement::readText(m->writeText(depth));
        EXPECT_EQ(back->attributeValue(u"v"), nasty);
        EXPECT_EQ(back->textAt(0), nasty);
    }
}

// Texts and clear sections are kept in separate lists, and a clear section stores its opening and
// closing markers apart from its content.
TEST(XmlRead, TextBeforeClearSectionStaysRaw) {
    const XmlPtr e = parse("<M>a &amp; b<![CDATA[<x>]]></M>");
    ASSERT_EQ(e->texts().size(), 1u);
    EXPECT_EQ(n(*e->textAt(0)), "a &amp; b");
    ASSERT_EQ(e->clearSections().size(), 1u);
    EXPECT_EQ(n(e->clearSections()[0].content), "<x>");
    EXPECT_EQ(n(e->clearSections()[0].opening), "<![CDATA[");
    EXPECT_EQ(n(e->clearSections()[0].closing), "]]>");
}

// With no end tag, the error is MissingEndTag but every child up to the end of input is kept.
// Lookups ignore case in both element names ("log") and attribute names ("V").
TEST(XmlRead, UnclosedRootKeepsEverythingToTheEnd) {
    XmlError error = XmlError::None;
    const XmlPtr e = parse("<SERVER ip=\"0.0.0.0\">\n\t<PORT v=\"7780\"/>\n\t<LOG v=\"on\"/>\n", {},
                           &error);
    EXPECT_EQ(error, XmlError::MissingEndTag);
    EXPECT_EQ(n(e->name()), "SERVER");
    EXPECT_EQ(n(e->attributeValue(u"ip")), "0.0.0.0");
    EXPECT_EQ(n(e->childNamed(u"PORT")->attributeValue(u"v")), "7780");
    EXPECT_EQ(n(e->childNamed(u"log")->attributeValue(u"V")), "on");
}

// An element with no items is written self-closing, whether it was read as <M/> or <M></M>.
TEST(XmlRead, EmptyMessageReadsBackToTheSameText) {
    EXPECT_EQ(written(parse("<M/>"), 0), "<M/>\n");
    EXPECT_EQ(written(parse("<M></M>"), 0), "<M/>\n");
    EXPECT_EQ(written(parse("<M flag/>"), 0), "<M flag/>\n");
}

// Each order entry gives a kind and an index into that kind's own list. childAt past the end gives
// the empty element, and textAt past the end gives nullopt.
TEST(XmlRead, KeepsDocumentOrderAndParents) {
    const XmlPtr e = parse("<M>t0<a/><![CDATA[c0]]>t1<b/></M>");
    using K = XmlElement::ItemKind;
    const std::vector<std::pair<K, uint32_t>> expected = {
        {K::Text, 0}, {K::Child, 0}, {K::Clear, 0}, {K::Text, 1}, {K::Child, 1}};
    ASSERT_EQ(e->order().size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(e->order()[i].kind, expected[i].first) << i;
        EXPECT_EQ(e->order()[i].index, expected[i].second) << i;
    }
    EXPECT_EQ(e->parent(), nullptr);  // the result is detached from the document element
    EXPECT_EQ(e->childAt(1)->parent(), e);
    EXPECT_EQ(n(e->childAt(1)->name()), "b");
    EXPECT_TRUE(e->childAt(2)->isEmptyElement());
    EXPECT_EQ(e->textAt(2), std::nullopt);
}

// The handle keeps its subtree alive after the root's last owner is gone. parent() then reads
// nullptr, so a child does not keep its parent alive.
TEST(XmlTree, ChildHandleOutlivesItsParent) {
    XmlPtr child;
    {
        XmlPtr root = XmlElement::newMessage();
        child = root->appendChild(u"u");
        child->appendChild(u"v")->appendAttribute(u"k", u"1");
        EXPECT_EQ(child->parent(), root);
    }
    EXPECT_EQ(child->parent(), nullptr);
    EXPECT_EQ(written(child, -1), "<u><v k=\"1\"/></u>");
}

// The search checks the result itself, then its direct children. It descends through declarations
// at any depth, but never below an ordinary child's children, and a failed parse finds nothing.
TEST(XmlRead, TagSearchLooksThroughDeclarations) {
    const struct {
        const char* label;
        std::string input, tag;
        std::string found;  // written unformatted; "" for the empty element
    } cases[] = {
        {"the result itself, any case", "<SERVER a=\"1\"/>", "server", "<SERVER a=\"1\"/>"},
        {"root inside the xml declaration", "<?xml version=\"1.0\"?>\n<SERVER port=\"7780\"/>",
         "SERVER", "<SERVER port=\"7780\"/>"},
        {"a child of the result", "<ROOT><A/><B x=\"1\"/></ROOT>", "b", "<B x=\"1\"/>"},
        {"a child inside a nested declaration", "<ROOT><?p?><B/></ROOT>", "B", "<B/>"},
        {"through two declarations", "<?a?><?b?><DB u=\"q\"/>", "DB", "<DB u=\"q\"/>"},
        {"a top-level element of the document", "<A/><B/>", "B", "<B/>"},
        {"grandchildren are not searched", "<ROOT><A><C/></A></ROOT>", "C", ""},
        {"not there", "<?xml version=\"1.0\"?><SERVER/>", "DB", ""},
        {"a failed parse", "<SERVER a=&x;/>", "SERVER", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(written(parse(c.input, c.tag), -1), c.found) << c.label;
    }
}

// Names compare without regard to case, including accented letter pairs. A prefix ("othe") or a
// base letter in place of an accented one ("ete") does not match.
TEST(XmlLookup, NamesCompareWithoutRegardToCaseIncludingLatin1) {
    const XmlPtr e = parse("<M CName=\"c\"><\xC3\x89T\xC3\x89 v=\"1\"/><other/></M>");
    EXPECT_EQ(n(e->attributeValue(u"cname")), "c");
    EXPECT_EQ(n(e->attributeValue(u"CNAME")), "c");
    EXPECT_EQ(n(e->childNamed(w("\xC3\xA9t\xC3\xA9"))->attributeValue(u"v")), "1");  // été
    EXPECT_TRUE(e->childNamed(u"ete")->isEmptyElement());
    EXPECT_TRUE(e->childNamed(u"othe")->isEmptyElement());
    EXPECT_TRUE(xmlNamesEqual(w("\xC3\x80\xC3\x9E\xC5\xB8"), w("\xC3\xA0\xC3\xBE\xC3\xBF")));
    // The multiplication and division signs are not a case pair.
    EXPECT_FALSE(xmlNamesEqual(w("\xC3\x97"), w("\xC3\xB7")));
}

// When two attributes or two children differ only in case, the first one in document order wins. A
// bare attribute and a missing one both read as "".
TEST(XmlLookup, FirstMatchWinsAndMissingValuesReadEmpty) {
    const XmlPtr e = parse("<M a=\"1\" A=\"2\" bare><c n=\"1\"/><C n=\"2\"/></M>");
    EXPECT_EQ(n(e->attributeValue(u"a")), "1");
    EXPECT_EQ(n(e->attributeValue(u"bare")), "");
    EXPECT_EQ(n(e->attributeValue(u"absent")), "");
    EXPECT_EQ(n(e->childNamed(u"C")->attributeValue(u"n")), "1");
}

TEST(XmlEmptyElement, StaysEmptyWhateverIsDoneToIt) {
    // empty() is one element shared across the process. appendChild on it returns the element
    // itself, so chained appends all land on it and have no effect.
    const XmlPtr& e = XmlElement::empty();
    EXPECT_EQ(e->appendChild(u"x"), e);
    e->appendAttribute(u"a", u"1");
    e->appendText(u"t");
    e->appendClear(u"c", u"<!--", u"-->");
    EXPECT_TRUE(e->children().empty());
    EXPECT_TRUE(e->attributes().empty());
    EXPECT_TRUE(e->texts().empty());
    EXPECT_TRUE(e->clearSections().empty());
    EXPECT_TRUE(e->order().empty());
    EXPECT_EQ(e->writeText(0), u"");
    // Chained lookups through a failed parse need no checks.
    EXPECT_EQ(XmlElement::readText(u"<M a=&bad;/>")->childNamed(u"u")->childAt(3)->attributeValue(u"id"),
              u"");
    EXPECT_EQ(XmlElement::readText(u"<M a=&bad;/>")->textAt(0), std::nullopt);
}

// ---- nesting depth ------------------------------------------------------------------

std::string repeated(std::string_view piece, std::size_t count) {
    std::string s;
    s.reserve(piece.size() * count);
    for (std::size_t i = 0; i < count; ++i) s += piece;
    return s;
}

// Follows the first child at each level and counts the root too, so a lone element gives 1.
std::size_t depthOf(XmlPtr e) {
    std::size_t depth = 0;
    while (!e->children().empty()) {
        e = e->childAt(0);
        ++depth;
    }
    return depth + 1;
}

// Open tags and declarations both count toward the nesting limit. The last case closes every tag
// and still fails, so the limit applies to nesting depth, not only to unclosed tags. Each failure
// returns the empty element with TooDeep.
TEST(XmlDepth, HostileNestingFailsInsteadOfExhaustingTheStack) {
    const struct {
        const char* label;
        std::string input;
        XmlError error;
    } cases[] = {
        {"a hundred thousand open tags", repeated("<a>", 100000), XmlError::TooDeep},
        {"a hundred thousand declarations", repeated("<?a?>", 100000), XmlError::TooDeep},
        {"one past the limit", repeated("<a>", kXmlMaxDepth + 1), XmlError::TooDeep},
        {"closed tags one past the limit",
         repeated("<a>", kXmlMaxDepth + 1) + repeated("</a>", kXmlMaxDepth + 1), XmlError::TooDeep},
    };
    for (const auto& c : cases) {
        XmlError error = XmlError::None;
        EXPECT_TRUE(parse(c.input, {}, &error)->isEmptyElement()) << c.label;
        EXPECT_EQ(error, c.error) << c.label;
    }
}

TEST(XmlDepth, NestingUpToTheLimitIsRead) {
    // The error starts as something other than None so the test can see the parse set it.
    XmlError error = XmlError::UnknownEntity;
    const std::string input =
        repeated("<a>", kXmlMaxDepth) + "deep" + repeated("</a>", kXmlMaxDepth);
    const XmlPtr e = parse(input, {}, &error);
    EXPECT_EQ(error, XmlError::None);
    // Exactly kXmlMaxDepth nested elements are read, and since depthOf counts the root, it equals
    // the limit. The innermost text is kept, so the unformatted rewrite equals the input.
    EXPECT_EQ(depthOf(e), kXmlMaxDepth);
    EXPECT_EQ(written(e, -1), input);
}

// ---- threads --------------------------------------------------------------------------

// Parses used to share one growth setting; now each parse is self-contained. Run under the
// sanitizer build (and ThreadSanitizer where available) this catches shared state.
TEST(XmlThreads, ParsesAndWritesOnManyThreadsAtOnce) {
    // The configuration covers a declaration, attributes, an entity in a value, text with
    // references and a CDATA section, so every part of reading and writing runs on each thread.
    const std::u16string config =
        w("<?xml version=\"1.0\"?>\n<SERVER ip=\"0.0.0.0\" port=\"7780\">\n"
          "\t<a x=\"&amp;\"/>\n\ttext &lt;1&gt;\n\t<![CDATA[raw]]>\n</SERVER>\n");
    // The reference output is made once on this thread, before any worker starts, and every round
    // must reproduce it.
    const std::u16string expected = XmlElement::readText(config)->writeText(0);
    ASSERT_FALSE(expected.empty());

    // Eight threads run 300 rounds each, and every round both parses and appends to the shared
    // empty element, so the threads overlap heavily.
    constexpr int kThreads = 8;
    constexpr int kRounds = 300;
    // Atomic so that every thread can count failures without a race; gtest expectations are
    // checked only after the join.
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int r = 0; r < kRounds; ++r) {
                if (XmlElement::readText(config)->writeText(0) != expected) ++mismatches;
                if (XmlElement::readText(config, u"server")->attributeValue(u"port") != u"7780")
                    ++mismatches;
                // Failed parses and writes on the shared empty element, all at once.
                const XmlPtr bad = XmlElement::readText(u"<M a=&x;/>");
                bad->appendAttribute(u"a", u"1");
                bad->appendChild(u"c")->appendText(u"t");
                // Alternating depth 0 and -1 across threads runs both writing modes on the shared
                // element at the same time.
                if (!bad->isEmptyElement() || !bad->writeText(t % 2 ? 0 : -1).empty()) ++mismatches;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(mismatches.load(), 0);
    // After all the concurrent appends, the shared empty element must still hold no attributes.
    EXPECT_TRUE(XmlElement::empty()->attributes().empty());
}

}  // namespace
}  // namespace wire
