/*
 * Tests a bounded-text XML reader and writer. VyXml::parse turns text of a given size into a
 * VyXmlNode tree in which attributes and child elements share one list, linked by firstChild and
 * next. VyXml::write prints a tree back with CRLF line ends and tab indents. addNode builds trees
 * in code, and readToken, parseNumber and parseBool are checked on their own. Each input is copied
 * into an ExactText block of its exact size, so that the sanitizer build catches any read past the
 * end. Each returned tree is owned by a Tree, which hands it to VyXml::freeTree.
 */
#include "engine/VyXml.h"

#include "platform/DebugOutput.h"
#include "platform/Random.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace Rux::Vy;

namespace {

// unique_ptr never calls its deleter on null, so freeTree only ever gets a tree that parse or
// addNode actually returned.
struct TreeDeleter {
    void operator()(VyXmlNode* node) const { VyXml::freeTree(node); }
};
using Tree = std::unique_ptr<VyXmlNode, TreeDeleter>;

// The text in a heap block of exactly its length (no NUL), so that the
// sanitizer build catches any read past the given size.
class ExactText {
public:
    // At least one byte is allocated, so an empty text still has a valid pointer while size_ stays
    // 0. No NUL is copied after the text.
    explicit ExactText(const std::string& text) : size_(static_cast<int>(text.size())), data_(new char[text.size() ? text.size() : 1]) {
        std::memcpy(data_.get(), text.data(), text.size());
    }
    const char* data() const { return data_.get(); }
    int size() const { return size_; }

private:
    int size_;
    std::unique_ptr<char[]> data_;
};

// The block is freed when this returns, while the tests go on reading the tree. Node names and
// values therefore must not point into the input text.
Tree parse(const std::string& text) {
    ExactText exact(text);
    return Tree(VyXml::parse(exact.data(), exact.size()));
}

// The result must be a malloc'd buffer released with free, and its NUL must sit exactly at the
// reported length, which the strlen comparison checks.
std::string write(const VyXmlNode* root, const char* encoding = "UTF-8") {
    int length = -1;
    char* text = VyXml::write(root, &length, encoding);
    EXPECT_NE(text, nullptr);
    if (!text) return {};
    std::string result(text, static_cast<size_t>(length));
    EXPECT_EQ(std::strlen(text), static_cast<size_t>(length));
    std::free(text);
    return result;
}

// Attributes and elements come out of the same list, attributes first, then elements in document
// order.
std::vector<const VyXmlNode*> children(const VyXmlNode* node) {
    std::vector<const VyXmlNode*> list;
    for (const VyXmlNode* child = node->firstChild; child; child = child->next) list.push_back(child);
    return list;
}

// "<null>" stands for both a missing node and a node without a value, so cases compare against one
// string.
std::string valueOf(const VyXmlNode* node) { return node && node->value ? node->value : "<null>"; }

// Captures the engine's debug lines.
class DebugCapture {
public:
    // The third argument returns the context of the previous sink, so the destructor restores
    // whatever sink and context were active before.
    DebugCapture() { previous_ = rux::platform::setDebugOutputSink(&DebugCapture::sink, this, &previousContext_); }
    ~DebugCapture() { rux::platform::setDebugOutputSink(previous_, previousContext_); }
    const std::string& text() const { return text_; }

private:
    // The sink is a plain function pointer, so it is static and reaches the capture through the
    // context pointer.
    static void sink(const char* text, void* context) { static_cast<DebugCapture*>(context)->text_ += text; }
    rux::platform::DebugOutputSink previous_ = nullptr;
    void* previousContext_ = nullptr;
    std::string text_;
};

// The document is written with CRLF line ends and tab indents, the same layout the writer
// produces, so writing it back gives the same bytes. Name holds entities to decode.
const char kDocument[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
    "<VyPatch Version=\"1.0\" id=\"patch\">\r\n"
    "\t<VyPart Type=\"Gain\" Name=\"Lead &amp; &quot;Pad&quot;\">\r\n"
    "\t\t<Level>0.7072</Level>\r\n"
    "\t\t<Mode>Mono</Mode>\r\n"
    "\t\t<VyAssign Source=\"CC7\" Min=\"0.0\" Max=\"1.0\"/>\r\n"
    "\t</VyPart>\r\n"
    "\t<Empty/>\r\n"
    "</VyPatch>\r\n";

} // namespace

// The root's list holds Version, id, VyPart and Empty: 2 attributes and 2 elements. The blanks
// between the elements give neither text nodes nor a root value.
TEST(XmlTree, ReadsElementsAttributesAndTextIntoOneChildList) {
    Tree root = parse(kDocument);
    ASSERT_TRUE(root);
    EXPECT_STREQ(root->name, "VyPatch");
    EXPECT_EQ(root->value, nullptr);
    auto top = children(root.get());
    ASSERT_EQ(top.size(), 4u);
    EXPECT_TRUE(top[0]->isAttribute);
    EXPECT_STREQ(top[0]->name, "Version");
    EXPECT_EQ(valueOf(top[1]), "patch");
    EXPECT_FALSE(top[2]->isAttribute);
    EXPECT_STREQ(top[2]->name, "VyPart");
    EXPECT_STREQ(top[3]->name, "Empty");
    EXPECT_EQ(top[3]->firstChild, nullptr);

    // VyPart's list is Type, Name, Level, Mode and VyAssign. Name's &amp; and &quot; are decoded.
    auto part = children(top[2]);
    ASSERT_EQ(part.size(), 5u);
    EXPECT_EQ(valueOf(part[1]), "Lead & \"Pad\"");
    EXPECT_EQ(valueOf(part[2]), "0.7072");
    EXPECT_EQ(valueOf(part[3]), "Mono");
    auto assign = children(part[4]);
    ASSERT_EQ(assign.size(), 3u);
    EXPECT_EQ(valueOf(assign[2]), "1.0");
}

TEST(XmlTree, AttributesInSingleAndDoubleQuotesAreTheOnlyChildren) {
    Tree root = parse("<a b='1' c=\"2\"/>");
    ASSERT_TRUE(root);
    auto list = children(root.get());
    ASSERT_EQ(list.size(), 2u);
    EXPECT_STREQ(list[0]->name, "b");
    EXPECT_EQ(valueOf(list[0]), "1");
    EXPECT_TRUE(list[0]->isAttribute);
    EXPECT_STREQ(list[1]->name, "c");
    EXPECT_EQ(valueOf(list[1]), "2");
}

TEST(XmlTree, TextContentKeepsBlanksButLosesLeadingLineSpace) {
    struct Case {
        const char* text;
        const char* value;
    };
    // A leading line break with its indent is dropped, but plain leading blanks stay, and a line
    // break followed only by indent gives no value. Text before a child element keeps its trailing
    // "\r\n\t". Content that is never closed still yields the text read so far.
    const Case cases[] = {
        {"<a>  two</a>", "  two"},
        {"<a>\r\n\tx</a>", "x"},
        {"<a>\r\n\t</a>", "<null>"},
        {"<a>&lt;&amp;&gt;</a>", "<&>"},
        {"<a>open", "open"},  // the text ends inside the content
        {"<a>\r\n\ta &apos;b&apos;\r\n\t<c/></a>", "a 'b'\r\n\t"},  // text before a child element
    };
    for (const Case& c : cases) {
        Tree root = parse(c.text);
        ASSERT_TRUE(root) << c.text;
        EXPECT_EQ(valueOf(root.get()), c.value) << c.text;
    }
}

// Each of these gives null: a text with no element, a character before the first '<', a stray
// closing tag, or only a declaration or a comment. Blanks, the declaration, a DOCTYPE and comments
// before the element are skipped.
TEST(XmlTree, DocumentsWithoutAFirstElementGiveNull) {
    const char* texts[] = {"", "   \r\n", "x<a/>", "</a><b/>", "<?xml version=\"1.0\"?></a>", "<!-- only -->"};
    for (const char* text : texts) EXPECT_FALSE(parse(text)) << text;

    Tree skipped = parse(" \t<?xml version=\"1.0\"?><!DOCTYPE x><!-- c --><a/>");
    ASSERT_TRUE(skipped);
    EXPECT_STREQ(skipped->name, "a");
}

TEST(XmlTree, OnlyTheFirstTopLevelElementIsRead) {
    Tree root = parse("<first x=\"1\"/><second/>");
    ASSERT_TRUE(root);
    EXPECT_STREQ(root->name, "first");
    EXPECT_EQ(root->next, nullptr);
}

// A closing tag ends the open element whatever its name. "</x>" closes b, so d becomes a's second
// child, and "</y>" closes a.
TEST(XmlTree, ClosingTagsAreNotCompared) {
    Tree root = parse("<a><b><c/></x><d/></y>");
    ASSERT_TRUE(root);
    auto a = children(root.get());
    ASSERT_EQ(a.size(), 2u);
    EXPECT_STREQ(a[0]->name, "b");
    EXPECT_STREQ(a[1]->name, "d");
}

// end is reported at the '>' of "</outer>": "<a/><b>t</b>" takes 12 characters, so "</outer>"
// starts at 12 and end is 19.
TEST(XmlTree, ParseChildrenStopsAtTheEnclosingClosingTag) {
    const std::string text = "<a/><b>t</b></outer><c/>";
    ExactText exact(text);
    int end = -1;
    Tree list(VyXml::parseChildren(exact.data(), exact.size(), &end));
    ASSERT_TRUE(list);
    EXPECT_STREQ(list->name, "a");
    ASSERT_NE(list->next, nullptr);
    EXPECT_STREQ(list->next->name, "b");
    EXPECT_EQ(list->next->next, nullptr);
    EXPECT_EQ(end, static_cast<int>(text.find("</outer>") + 7));

    // Only "<a/>" fits in 4 characters and no closing tag is seen, so end equals the size.
    Tree unclosed(VyXml::parseChildren(exact.data(), 4, &end));
    EXPECT_EQ(end, 4);
}

TEST(XmlTree, WritesTheDocumentBackByteForByte) {
    Tree root = parse(kDocument);
    ASSERT_TRUE(root);
    EXPECT_EQ(write(root.get()), kDocument);
}

// kAttribute together with kAsChild adds an attribute, kAsChild alone adds a child element, and
// flag 0 adds a next sibling. Values go through printf-style formatting.
TEST(XmlTree, WriterLayoutOfBuiltTrees) {
    VyXmlNode root;
    VyXmlNode::init(&root, "Root", nullptr, false);
    VyXml::addNode(&root, VyXml::kAttribute | VyXml::kAsChild, "n", "%d-%s", 7, "x");
    VyXmlNode* text = VyXml::addNode(&root, VyXml::kAsChild, "Text", "a\"b'c");
    VyXml::addNode(text, VyXml::kAttribute | VyXml::kAsChild, "k", "v");
    VyXmlNode* list = VyXml::addNode(&root, VyXml::kAsChild, "List", nullptr);
    VyXml::addNode(list, VyXml::kAsChild, "Item", "%.4f", 0.5);
    VyXml::addNode(list->firstChild, 0, "Inserted", nullptr);  // next sibling of Item
    // With a null encoding the declaration has only a version. Quotes in text are written as
    // &quot; and &apos;. An element with children gets its own lines, and one with no value and no
    // children is self-closed.
    EXPECT_EQ(write(&root, nullptr),
              "<?xml version=\"1.0\"?>\r\n"
              "<Root n=\"7-x\">\r\n"
              "\t<Text k=\"v\">a&quot;b&apos;c</Text>\r\n"
              "\t<List>\r\n"
              "\t\t<Item>0.5000</Item>\r\n"
              "\t\t<Inserted/>\r\n"
              "\t</List>\r\n"
              "</Root>\r\n");
    // The root lives on the stack, so destroy releases its children and clears its fields instead
    // of freeing it.
    VyXmlNode::destroy(&root);
    EXPECT_EQ(root.name, nullptr);
    EXPECT_EQ(root.firstChild, nullptr);
}

// The writer's texts are well-formed XML for a standard reader.
TEST(XmlTree, WrittenTextsPassXmllint) {
    if (std::system("xmllint --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "xmllint is not installed";
    const rux::test::TempFolder folder;
    ASSERT_TRUE(folder.ok());
    const std::string path = folder.file("written.xml");
    VyXmlNode root;
    VyXmlNode::init(&root, "VyPatch", nullptr, false);
    // The attribute holds each of the five characters that XML escapes, and Mixed has both text
    // and a child element.
    VyXml::addNode(&root, VyXml::kAttribute | VyXml::kAsChild, "Name", "<&>\"'");
    VyXmlNode* mixed = VyXml::addNode(&root, VyXml::kAsChild, "Mixed", "x & y < z");
    VyXml::addNode(mixed, VyXml::kAsChild, "Inner", "%d", 3);
    Tree parsed = parse(kDocument);
    ASSERT_TRUE(parsed);
    for (const VyXmlNode* tree : {static_cast<const VyXmlNode*>(&root), static_cast<const VyXmlNode*>(parsed.get())}) {
        const std::string text = write(tree);
        FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fwrite(text.data(), 1, text.size(), file);
        std::fclose(file);
        EXPECT_EQ(std::system(("xmllint --noout '" + path + "'").c_str()), 0) << text;
    }
    VyXmlNode::destroy(&root);
}

TEST(XmlTree, AddNodeFormatsShortFormatsAndKeepsLongOnesLiteral) {
    EXPECT_EQ(VyXml::addNode(nullptr, 0, nullptr, "x"), nullptr);

    // The format is 129 characters long and starts with "%d". Beyond 128 characters the format is
    // kept literally, so the 5 is ignored and the value matches the "%s" copy.
    std::string longFormat(129, 'a');
    longFormat[0] = '%';
    longFormat[1] = 'd';
    Tree literal(VyXml::addNode(nullptr, 0, "L", "%s", longFormat.c_str()));
    Tree kept(VyXml::addNode(nullptr, 0, "L", longFormat.c_str(), 5));
    EXPECT_EQ(valueOf(kept.get()), longFormat);  // longer than 128: not formatted
    EXPECT_EQ(valueOf(literal.get()), longFormat);

    std::string wide(2000, 'w');
    // A formatted value is cut to 1023 characters.
    Tree cut(VyXml::addNode(nullptr, 0, "C", "%s", wide.c_str()));
    EXPECT_EQ(std::strlen(cut->value), 1023u);

    // With a null parent the node stands alone. A null value stays null, and isAttribute follows
    // the flag.
    Tree none(VyXml::addNode(nullptr, VyXml::kAttribute, "N", nullptr));
    EXPECT_EQ(none->value, nullptr);
    EXPECT_EQ(none->isAttribute, 1);
}

TEST(XmlTree, ParseNumberAndParseBool) {
    struct NumberCase {
        const char* text;
        bool read;
        float value;
    };
    // A comma works as the decimal point, leading blanks and '+' are skipped, and characters after
    // a number are ignored. An overflow still reads as HUGE_VALF. A failure returns false and
    // leaves out at 42.
    const NumberCase numbers[] = {
        {"-1,5", true, -1.5f},  {"2.5E2", true, 250.0f}, {" \t+3", true, 3.0f}, {"0.7072", true, 0.7072f},
        {"1e-3x", true, 0.001f}, {".25", true, 0.25f},    {"7.", true, 7.0f},    {"x", false, 42.0f},
        {"-", false, 42.0f},    {"", false, 42.0f},      {"1E99999999999", true, HUGE_VALF},
    };
    for (const NumberCase& c : numbers) {
        float out = 42.0f;
        EXPECT_EQ(VyXml::parseNumber(c.text, &out), c.read) << c.text;
        EXPECT_FLOAT_EQ(out, c.value) << c.text;
    }

    struct BoolCase {
        const char* value;
        bool result;
    };
    // Case does not matter. "on", "1", "true" and a lone "t" are true. "o", "yes" and a null value
    // are false.
    const BoolCase bools[] = {{"On", true},    {"on", true},  {"ON", true},   {"1", true},  {"True", true},
                              {"t", true},     {"Off", false}, {"0", false},  {"yes", false}, {"o", false},
                              {nullptr, false}};
    for (const BoolCase& c : bools) {
        VyXmlNode node;
        VyXmlNode::init(&node, "b", c.value, false);
        EXPECT_EQ(VyXml::parseBool(&node), c.result) << (c.value ? c.value : "null");
        VyXmlNode::destroy(&node);
    }
    EXPECT_FALSE(VyXml::parseBool(nullptr));
}

TEST(XmlTree, EntitiesCutShortByTheTokenEndStayInsideIt) {
    struct Case {
        const char* text;
        bool allowSpaces;
        bool textContent;
        int length;
        const char* decoded;
    };
    // An entity cut off by the token end but with at least three characters after '&' is still
    // decoded. "a&gt" is copied as it is, and so is the unknown "&zz;". Without allowSpaces a
    // token stops at a blank or a quote, and with allowSpaces but no textContent it stops at '='.
    const Case cases[] = {
        {"x&amp", true, true, 5, "x&"},    // amp needs 5 characters, 4 are left
        {"&quot", true, true, 5, "\""},
        {"&apos", true, false, 5, "'"},
        {"a&gt", true, true, 4, "a&gt"},   // fewer than three after '&': copied
        {"&lt;&zz;", true, true, 8, "<&zz;"},
        {"name\"rest", false, false, 4, "name"},
        {"a b=", true, false, 3, "a b"},
        {"a b", false, false, 1, "a"},
    };
    for (const Case& c : cases) {
        ExactText exact(c.text);
        char* out = nullptr;
        const int length = VyXml::readToken(&out, exact.data(), exact.size(), c.allowSpaces, c.textContent);
        EXPECT_EQ(length, c.length) << c.text;
        ASSERT_NE(out, nullptr) << c.text;
        EXPECT_STREQ(out, c.decoded) << c.text;
        std::free(out);
    }
    // The output starts as a non-null dummy, so the test shows that a token starting at '<' sets
    // it to null and returns 0.
    char* out = reinterpret_cast<char*>(1);
    EXPECT_EQ(VyXml::readToken(&out, "<x", 2, true, true), 0);
    EXPECT_EQ(out, nullptr);
}

TEST(XmlTree, ReadsNoFurtherThanTheSizeOrTheTerminator) {
    // A given size cuts the text.
    ExactText exact("<a>hello</a>");
    // A size of 6 shows only "<a>hel", so the value is "hel".
    Tree cut(VyXml::parse(exact.data(), 6));
    ASSERT_TRUE(cut);
    EXPECT_EQ(valueOf(cut.get()), "hel");

    // A negative size: the text ends at its NUL, even when far shorter than the limit.
    const std::string terminated = "<a b=\"1\">x</a>";
    std::unique_ptr<char[]> block(new char[terminated.size() + 1]);
    std::memcpy(block.get(), terminated.c_str(), terminated.size() + 1);
    Tree root(VyXml::parse(block.get(), -1));
    ASSERT_TRUE(root);
    EXPECT_EQ(valueOf(root.get()), "x");

    // A size of 0 is an empty text: nothing is read, even from an unterminated block.
    std::unique_ptr<char[]> unterminated(new char[1]);
    unterminated[0] = '<';
    EXPECT_EQ(VyXml::parse(unterminated.get(), 0), nullptr);
    int end = -1;
    EXPECT_EQ(VyXml::parseChildren(unterminated.get(), 0, &end), nullptr);
    EXPECT_EQ(end, 0);
    EXPECT_EQ(VyXml::parse(nullptr, 10), nullptr);

    // A NUL inside the size ends the text as well.
    const char withNul[] = "<a>x\0<b/></a>";
    // The NUL at index 4 ends the text, so <b/> is never seen.
    Tree early(VyXml::parse(withNul, sizeof(withNul) - 1));
    ASSERT_TRUE(early);
    EXPECT_EQ(early->firstChild, nullptr);
}

TEST(XmlTree, NestingIsLimitedToTheMaximumDepth) {
    auto nested = [](int levels) {
        std::string text;
        for (int i = 0; i < levels; ++i) text += "<e>";
        for (int i = 0; i < levels; ++i) text += "</e>";
        return text;
    };
    {
        // Exactly kMaxDepth levels are accepted. Depth counts the root as 1.
        Tree root = parse(nested(VyXml::kMaxDepth));
        ASSERT_TRUE(root);
        int depth = 1;
        for (const VyXmlNode* node = root.get(); node->firstChild; node = node->firstChild) ++depth;
        EXPECT_EQ(depth, VyXml::kMaxDepth);
        std::string written = write(root.get());
        // The innermost element sits kMaxDepth - 1 tabs deep and is self-closed.
        EXPECT_NE(written.find("\n" + std::string(VyXml::kMaxDepth - 1, '\t') + "<e/>\r\n"), std::string::npos);
        Tree again = parse(written);
        ASSERT_TRUE(again);
        EXPECT_EQ(write(again.get()), written);
    }
    // One level too many, and far too many, are both refused with a debug line.
    for (int levels : {VyXml::kMaxDepth + 1, 100000}) {
        DebugCapture capture;
        EXPECT_FALSE(parse(nested(levels))) << levels;
        EXPECT_NE(capture.text().find("[Vy] XML text nested deeper than 256 levels: refused"), std::string::npos);
    }
    // Unclosed elements count as nested too.
    std::string open;
    // 1000 unclosed elements go past the depth limit as well.
    for (int i = 0; i < 1000; ++i) open += "<o x='1'>";
    EXPECT_FALSE(parse(open));

    int end = 0;
    std::string inner = nested(VyXml::kMaxDepth + 1);
    ExactText exact(inner);
    EXPECT_EQ(VyXml::parseChildren(exact.data(), exact.size(), &end), nullptr);
}

TEST(XmlTree, LongSiblingChainsAreReadWrittenAndFreedWithoutRecursion) {
    constexpr int kSiblings = 200000;
    std::string text = "<list>";
    for (int i = 0; i < kSiblings; ++i) text += "<i v=\"1\"/>";
    text += "</list>";
    Tree root = parse(text);
    ASSERT_TRUE(root);
    int count = 0;
    for (const VyXmlNode* child = root->firstChild; child; child = child->next) ++count;
    EXPECT_EQ(count, kSiblings);
    const std::string written = write(root.get());
    // The sizes are the 40-byte declaration line, "<list>\r\n" (8), 13 bytes per "\t<i
    // v=\"1\"/>\r\n" line and "</list>\r\n" (9).
    EXPECT_EQ(written.size(), 40u + 8u + kSiblings * 13u + 9u);

    // A deep tree built in code (no parser limit) is written and freed too.
    VyXmlNode deep;
    VyXmlNode::init(&deep, "d", nullptr, false);
    VyXmlNode* node = &deep;
    // addNode builds 3000 nested levels, far beyond what the parser accepts, and write and destroy
    // must still handle them.
    for (int i = 0; i < 3000; ++i) node = VyXml::addNode(node, VyXml::kAsChild, "d", nullptr);
    int length = 0;
    char* deepText = VyXml::write(&deep, &length, "UTF-8");
    ASSERT_NE(deepText, nullptr);
    std::free(deepText);
    VyXmlNode::destroy(&deep);
}

// Truncated, mutated and random texts: the reader must never crash or read
// past its input, and whatever it reads must write and read again.
TEST(XmlTree, FuzzedTextsAreReadSafely) {
    const std::string document = kDocument;
    // A fixed seed gives the same texts on every run.
    rux::platform::Random random(20240611u);
    // parse and parseChildren read the same exact-size block, and end must stay within 0 and the
    // size. A root whose name is non-empty and holds none of the listed characters must parse
    // again after writing.
    auto check = [](const std::string& text) {
        ExactText exact(text);
        Tree root(VyXml::parse(exact.data(), exact.size()));
        int end = 0;
        Tree list(VyXml::parseChildren(exact.data(), exact.size(), &end));
        EXPECT_GE(end, 0);
        EXPECT_LE(end, exact.size());
        if (!root) return;
        const std::string written = write(root.get());
        Tree again = parse(written);
        if (root->name[0] && !std::strpbrk(root->name, "&<>\"'/= \t\r\n!?")) {
            EXPECT_TRUE(again) << text;
        }
    };

    // Every prefix of the document is checked, from the empty text to the whole.
    for (size_t length = 0; length <= document.size(); ++length) check(document.substr(0, length));

    const char alphabet[] = "<>/=\"'&!?-;abqgltpmuo \t\r\n";
    for (int i = 0; i < 3000; ++i) {
        std::string text;
        // Even rounds apply 1 to 8 edits to the document: a replaced character, a cut of 1 to 16
        // characters, or an inserted character. The text is then cut to a random length from 0 to
        // its full size.
        if (i % 2 == 0) {
            text = document;
            const int edits = 1 + random.next() % 8;
            for (int e = 0; e < edits && !text.empty(); ++e) {
                const size_t at = static_cast<size_t>(random.next()) % text.size();
                switch (random.next() % 3) {
                    case 0: text[at] = alphabet[random.next() % (sizeof(alphabet) - 1)]; break;
                    case 1: text.erase(at, 1 + static_cast<size_t>(random.next() % 16)); break;
                    default: text.insert(at, 1, alphabet[random.next() % (sizeof(alphabet) - 1)]); break;
                }
            }
            text.resize(static_cast<size_t>(random.next()) % (text.size() + 1));
        } else {
            // Odd rounds build up to 199 characters, about a quarter of them any byte and the rest
            // from the alphabet, and half of these texts start with '<'.
            const int length = random.next() % 200;
            for (int c = 0; c < length; ++c) {
                text += (random.next() % 4 == 0) ? static_cast<char>(random.next() % 256)
                                                 : alphabet[random.next() % (sizeof(alphabet) - 1)];
            }
            if (!text.empty() && random.next() % 2) text[0] = '<';
        }
        check(text);
    }
}
