#pragma once
// The engine's own small XML tree: a parser that builds a tree of named nodes
// with text values, helpers to build trees and read numbers and booleans, and
// a writer that renders a tree as TAB-indented text with CR LF line ends.
//
// It reads what the engine's state texts use: elements, attributes (name="v"
// or name='v', no blanks around '='), text content and the five entities
// quot, amp, apos, lt, gt. Declarations, comments and document types are
// skipped; closing tags are not compared with their opening tags.
//
// Input is never read past the given size (nor past a NUL); a size of 0 reads
// nothing, a negative size stands for a NUL-terminated text. Nesting is limited
// to VyXml::kMaxDepth levels; a deeper document is refused (null result and an
// error line on the engine's debug output). Parsing and freeing work without
// recursion, so long sibling chains cannot exhaust the stack.
//
// Memory: nodes are allocated with new, names and values with std::malloc.
// VyXmlNode::destroy frees what a node owns (name, value, children and the
// sibling chain after it), but not the node itself: a tree returned by the
// parser is freed with VyXml::freeTree (destroy, then delete of the root).

#include <cstdint>

namespace Rux::Vy {

// One element or attribute.
struct VyXmlNode {
    char* name;             // owned copy of the element or attribute name
    char* value;            // owned text: attribute value or element text; null when none
    VyXmlNode* firstChild;  // the element's attributes first, then its child elements
    VyXmlNode* next;        // next sibling
    uint8_t isAttribute;    // 1 for an attribute node

    // Copies name and, when not null, value; clears firstChild and next.
    // Does not free what the node held before.
    static void init(VyXmlNode* node, const char* name, const char* value, bool isAttribute);
    // Frees the name, the value, the child subtree and the sibling chain of the
    // node (every node in them is deleted) and clears the node's fields. The
    // node's own storage stays with the caller.
    static void destroy(VyXmlNode* node);
};

namespace VyXml {

inline constexpr int kMaxDepth = 256;          // deepest element nesting a document may have
inline constexpr int kUnsizedLimit = 999999;   // longest text read when no size is given

// Flags of addNode.
inline constexpr int kAttribute = 1;   // the new node is an attribute
inline constexpr int kAsChild = 2;     // append as last child (else insert as next sibling)

// Makes a node named name; null when name is null. Its value is the printf
// formatting of format with the further arguments (cut to 1023 characters)
// when format is at most 128 characters long, format itself when longer, and
// none when format is null. With kAsChild it becomes the last child of node,
// otherwise node's next sibling (before node's old next). With a null node the
// new node stands alone and belongs to the caller.
VyXmlNode* addNode(VyXmlNode* node, int flags, const char* name, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 4, 5)))
#endif
    ;

// The first top-level element of text, or null (no element, a closing tag
// before the first element, or nesting deeper than kMaxDepth). A negative
// size means text is NUL-terminated (read at most kUnsizedLimit bytes); a size
// of 0 is an empty text.
VyXmlNode* parse(const char* text, int size);

// The list of sibling elements up to the closing tag of the enclosing element
// ("</", name not compared); *end receives the offset of that tag's '>' from
// text (size when the text ends first). Null for an empty list or when the
// nesting below text is deeper than kMaxDepth.
VyXmlNode* parseChildren(const char* text, int size, int* end);

// Reads one token of at most maxLength characters from text and returns its
// length (0 when the first character ends it). *out receives an owned copy
// with entities decoded, or null for length 0. Token kinds:
//   (false, false) a name: ends at TAB, LF, CR, blank, '/', '"', '\'', '=', '>', '<'
//   (true,  false) an attribute value: ends at '"', '\'', '=', '>', '<'
//   (true,  true)  text content: ends at '<'
// An entity is decoded only within the token; one cut short by the token's end
// yields its character and ends the token.
int readToken(char** out, const char* text, int maxLength, bool allowSpaces, bool textContent);

// Reads [blanks][sign]digits[(.|,)digits][(E|e)[sign]digits] from text. When
// no digit is found, *out keeps its value and the result is false.
bool parseNumber(const char* text, float* out);

// True when the node's value begins with "1", "T", "t" or "on" in any case;
// false for a null node or value.
bool parseBool(const VyXmlNode* node);

// Renders root and its siblings after an XML declaration naming encoding
// (none when null or empty). The result ends in a NUL, is allocated with
// std::malloc and belongs to the caller; *length (when not null) excludes
// the NUL. Null only when memory runs out.
char* write(const VyXmlNode* root, int* length, const char* encoding);

// destroy(root), then delete root. Null is allowed.
void freeTree(VyXmlNode* root);

} // namespace VyXml

} // namespace Rux::Vy
