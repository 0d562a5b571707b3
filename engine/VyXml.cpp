/*
 * Turns XML text into a tree of VyXmlNode records and renders such a tree back to text. Parser
 * scans the text once and keeps its open elements on a fixed-size stack. Every name, attribute
 * value and text run comes from readToken, which copies it into std::malloc storage and decodes
 * the five entities. Attributes become child nodes ahead of the element's child elements, and an
 * element's value is only the text right after its opening tag. writeNodes and VyXmlNode::destroy
 * walk trees with an explicit stack or a work list instead of recursion.
 */
#include "engine/VyXml.h"

#include "engine/VyContent.h"
#include "engine/VyDebug.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace Rux::Vy {

namespace {

// Copies exactly length bytes, so text need not be NUL-terminated; the copy is NUL-terminated and
// released with std::free. Null when allocation fails.
char* copyXmlText(const char* text, size_t length) {
    auto* copy = static_cast<char*>(std::malloc(length + 1));
    if (!copy) return nullptr;
    if (length > 0) std::memcpy(copy, text, length);
    copy[length] = 0;
    return copy;
}

// A null text gives a null copy, which is how init leaves a node without a value.
char* copyXmlText(const char* text) { return text ? copyXmlText(text, std::strlen(text)) : nullptr; }

// Takes over a name already allocated with std::malloc, as readToken returns it; value, firstChild
// and next start null through value-initialisation.
VyXmlNode* newNode(char* ownedName, bool isAttribute) {
    auto* node = new VyXmlNode{};
    node->name = ownedName;
    node->isAttribute = isAttribute ? 1 : 0;
    return node;
}

// Blanks are not line space, so text content keeps its leading blanks while TABs and line breaks
// right after '>' are dropped.
bool isLineSpace(char c) { return c == '\t' || c == '\n' || c == '\r'; }
bool isSpace(char c) { return isLineSpace(c) || c == ' '; }

// Whether c ends a token of the given kind.
bool endsToken(char c, bool allowSpaces, bool textContent) {
    if (c == '<') return true;
    if (textContent) return false;
    // Attribute values end at either quote, at '=' or at '>'; names also end at any whitespace or
    // '/'.
    if (c == '"' || c == '\'' || c == '=' || c == '>') return true;
    if (allowSpaces) return false;
    return isSpace(c) || c == '/';
}

// Answers end when c does not occur, so callers test the result against end before reading through
// it.
const char* findChar(const char* p, const char* end, char c) {
    while (p < end && *p != c) ++p;
    return p;
}

// Past the next '>' (or the end).
const char* skipPastGreater(const char* p, const char* end) {
    p = findChar(p, end, '>');
    return p < end ? p + 1 : end;
}

// Parser over [text, end). In document mode it answers the first complete
// top-level element; in children mode the list of siblings up to the first
// closing tag at the outer level. Open elements live on a fixed stack, so the
// nesting depth is bounded and nothing recurses.
class Parser {
public:
    // Nothing before text or at or after end is ever read.
    Parser(const char* text, const char* end, bool childrenMode)
        : start_(text), end_(end), childrenMode_(childrenMode) {}

    // Each turn finds the next '<' and handles a declaration, a closing tag or an opening tag;
    // characters between tags that are not an element's leading text are passed over by findChar.
    // closeOut is written only in children mode.
    VyXmlNode* run(const char** closeOut) {
        const char* p = start_;
        while (true) {
            p = findChar(p, end_, '<');
            if (p >= end_) break;
            const char* after = p + 1;
            // Declarations, comments and processing instructions are dropped up to the next '>'.
            if (after < end_ && (*after == '!' || *after == '?')) {
                p = skipPastGreater(after, end_);
                continue;
            }
            // A closing tag only pops one level; its name is never read.
            if (after < end_ && *after == '/') {
                const char* greater = findChar(after, end_, '>');
                if (depth_ == 0) {
                    // At the outer level a closing tag ends the sibling list; closeOut gets the
                    // position of its '>', or end_ when the tag is unterminated.
                    if (childrenMode_) {
                        *closeOut = greater;
                        return head_;
                    }
                    return nullptr;  // a closing tag before the first element
                }
                --depth_;
                p = greater < end_ ? greater + 1 : end_;
                // In document mode closing the top element ends the parse, and any text after it
                // is ignored.
                if (depth_ == 0 && !childrenMode_) return head_;
                continue;
            }

            char* name = nullptr;
            // Name mode stops at whitespace, so "< a>" gives length 0, and so does "<>".
            const int nameLength = VyXml::readToken(&name, after, static_cast<int>(end_ - after), false, false);
            if (nameLength == 0) {
                p = after;  // an empty name is skipped
                continue;
            }
            // Checked before a node exists, so the fresh name is the only thing to free here;
            // refuse frees the rest, which holds every open element because append ran for each.
            if (depth_ >= VyXml::kMaxDepth) {
                std::free(name);
                return refuse();
            }
            // Appended before its attributes are read, so an element cut off inside its tag still
            // stays in the returned tree.
            VyXmlNode* element = newNode(name, false);
            append(element);

            const char* q = after + nameLength;
            VyXmlNode* tail = readAttributes(element, q);
            // Leaving the loop here returns the partial tree through the common end path.
            if (q >= end_) break;  // the text ends inside the tag

            // q is at '>'.
            const bool selfClosed = q[-1] == '/';
            p = q + 1;
            if (!selfClosed) {
                while (p < end_ && isLineSpace(*p)) ++p;
                bool hasContent = true;
                // Text up to the next '<' becomes the element's value, blanks and entities
                // included; text after its child elements is never kept.
                if (p < end_ && *p != '<') {
                    char* value = nullptr;
                    p += VyXml::readToken(&value, p, static_cast<int>(end_ - p), true, true);
                    element->value = value;
                    // When that text runs to end_ nothing can follow as children, so the element
                    // is not pushed.
                    hasContent = p < end_;
                }
                if (hasContent) {
                    // The frame keeps the attribute tail so child elements are linked after the
                    // attributes.
                    stack_[depth_] = Frame{element, tail};
                    ++depth_;
                    continue;
                }
            }
            // A self-closed or text-ended element at the outer level completes a document-mode
            // parse.
            if (depth_ == 0 && !childrenMode_) return head_;
        }
        // The text ended: open elements end with it.
        if (childrenMode_) *closeOut = end_;
        return head_;
    }

private:
    // An open element together with the last node of its child list, so appending needs no walk.
    struct Frame {
        VyXmlNode* element;
        VyXmlNode* tail;  // last node of its child list
    };

    // Appends a new element to the open element, or to the outer list.
    void append(VyXmlNode* node) {
        // Inside an open element the node joins the innermost frame's list; at the outer level it
        // joins head_, which in document mode only ever receives the first element.
        if (depth_ > 0) {
            Frame& frame = stack_[depth_ - 1];
            if (frame.tail) frame.tail->next = node;
            else frame.element->firstChild = node;
            frame.tail = node;
        } else {
            if (headTail_) headTail_->next = node;
            else head_ = node;
            headTail_ = node;
        }
    }

    // Reads attributes from q up to '>' (or the end); answers the last node of
    // the element's child list and leaves q at the '>'.
    VyXmlNode* readAttributes(VyXmlNode* element, const char*& q) {
        VyXmlNode* tail = nullptr;
        while (q < end_ && *q != '>') {
            char* name = nullptr;
            const int nameLength = VyXml::readToken(&name, q, static_cast<int>(end_ - q), false, false);
            // Characters that end a name, such as quotes, '/' and blanks, are stepped over one at
            // a time.
            if (nameLength == 0) {
                ++q;
                continue;
            }
            VyXmlNode* attribute = newNode(name, true);
            q += nameLength;
            // The quote must follow '=' directly; with fewer than three characters left q moves to
            // end_. Without '=' the value read starts right at the name's end.
            if (q < end_ && *q == '=') q = (end_ - q > 2) ? q + 2 : end_;  // '=' and the opening quote
            char* value = nullptr;
            // Value mode keeps blanks and stops at the closing quote, which the next turn skips as
            // an empty name.
            q += VyXml::readToken(&value, q, static_cast<int>(end_ - q), true, false);
            attribute->value = value;
            if (tail) tail->next = attribute;
            else element->firstChild = attribute;
            tail = attribute;
        }
        return tail;
    }

    // Frees what was built and reports the refusal.
    VyXmlNode* refuse() {
        // head_ reaches every node built so far, so one freeTree releases the partial tree; head_
        // is then cleared.
        vyDebugPrintf(0, "XML text nested deeper than %d levels: refused", VyXml::kMaxDepth);
        VyXml::freeTree(head_);
        head_ = nullptr;
        return nullptr;
    }

    const char* start_;
    const char* end_;
    bool childrenMode_;
    VyXmlNode* head_ = nullptr;
    VyXmlNode* headTail_ = nullptr;
    // kMaxDepth frames inside the Parser object itself; the depth check in run keeps depth_ within
    // them.
    Frame stack_[VyXml::kMaxDepth];
    int depth_ = 0;
};

// End of the text to read: the given size, or a NUL before it. A negative
// size stands for a NUL-terminated text; a size of 0 reads nothing.
const char* textEnd(const char* text, int size) {
    // strnlen ends the text at a NUL that comes before the limit; e.g. size 10 over "ab" followed
    // by a NUL ends after "ab".
    if (size == 0) return text;
    const size_t limit = size > 0 ? static_cast<size_t>(size) : static_cast<size_t>(VyXml::kUnsizedLimit);
    return text + strnlen(text, limit);
}

// Appends text with the five special characters written as entities.
void appendEscaped(TextBuffer& buffer, const char* text) {
    if (!text) return;
    // Text without any special character is appended in one call.
    if (!std::strpbrk(text, "\"&'<>")) {
        buffer.append(text, static_cast<int32_t>(std::strlen(text)));
        return;
    }
    for (const char* c = text; *c; ++c) {
        switch (*c) {
            case '"': buffer.append("&quot;", 6); break;
            case '&': buffer.append("&amp;", 5); break;
            case '\'': buffer.append("&apos;", 6); break;
            case '<': buffer.append("&lt;", 4); break;
            case '>': buffer.append("&gt;", 4); break;
            default: buffer.append(c, 1); break;
        }
    }
}

void appendText(TextBuffer& buffer, const char* text) {
    buffer.append(text, static_cast<int32_t>(std::strlen(text)));
}

void appendTabs(TextBuffer& buffer, int count) {
    // Sixteen TABs; longer indents go out in chunks, e.g. 20 as 16 then 4, and a count of 0 or
    // less writes nothing.
    static const char kTabs[] = "\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t";
    constexpr int kChunk = static_cast<int>(sizeof(kTabs)) - 1;
    for (; count > 0; count -= kChunk) buffer.append(kTabs, count < kChunk ? count : kChunk);
}

// Only an attribute node with a value and no children is written as name="value" inside its
// element's tag; any other attribute node is written as an element.
bool isInlineAttribute(const VyXmlNode* node) {
    return node->isAttribute && !node->firstChild && node->value;
}

// True when some child is written as an element, so the tag needs a separate closing tag on its
// own line.
bool hasChildElements(const VyXmlNode* node) {
    for (const VyXmlNode* child = node->firstChild; child; child = child->next) {
        if (!isInlineAttribute(child)) return true;
    }
    return false;
}

// Writes node and its following siblings at depth; child lists are walked with
// an explicit stack so that any depth is safe.
void writeNodes(TextBuffer& buffer, const VyXmlNode* first) {
    struct Frame {
        const VyXmlNode* element;  // whose closing tag is pending
        int depth;
    };
    // Elements whose closing tag is pending, each with its indent depth.
    std::vector<Frame> open;
    const VyXmlNode* node = first;
    int depth = 0;
    while (true) {
        // A null or nameless node ends the current sibling chain; siblings after a nameless node
        // are not written.
        while (!node || !node->name) {
            // This sibling chain ended: close the element that holds it.
            if (open.empty()) return;
            const Frame frame = open.back();
            open.pop_back();
            appendTabs(buffer, frame.depth);
            appendText(buffer, "</");
            appendText(buffer, frame.element->name);
            appendText(buffer, ">\r\n");
            // Writing goes on with the closed element's next sibling at that element's depth.
            node = frame.element->next;
            depth = frame.depth;
        }
        // At the outer level an attribute node is not skipped but written as an element with its
        // value as text.
        if (depth > 0 && isInlineAttribute(node)) {
            node = node->next;  // its element wrote it
            continue;
        }
        appendTabs(buffer, depth);
        appendText(buffer, "<");
        appendText(buffer, node->name);
        for (const VyXmlNode* child = node->firstChild; child; child = child->next) {
            if (!isInlineAttribute(child)) continue;
            appendText(buffer, " ");
            appendText(buffer, child->name);
            appendText(buffer, "=\"");
            appendEscaped(buffer, child->value);
            appendText(buffer, "\"");
        }
        const bool children = hasChildElements(node);
        // Neither text nor child elements, as in <b x="1"/>.
        if (!node->value && !children) {
            appendText(buffer, "/>\r\n");
            node = node->next;
            continue;
        }
        appendText(buffer, ">");
        // With child elements the text goes on its own line one TAB deeper; without them it sits
        // between the tags, as in <b>t</b>.
        if (node->value) {
            if (children) {
                appendText(buffer, "\r\n");
                appendTabs(buffer, depth + 1);
            }
            appendEscaped(buffer, node->value);
        }
        if (children) {
            appendText(buffer, "\r\n");
            // Pushed before descending, so its closing tag comes once its child chain ends.
            open.push_back(Frame{node, depth});
            node = node->firstChild;
            ++depth;
            continue;
        }
        appendText(buffer, "</");
        appendText(buffer, node->name);
        appendText(buffer, ">\r\n");
        node = node->next;
    }
}

} // namespace

void VyXmlNode::init(VyXmlNode* node, const char* name, const char* value, bool isAttribute) {
    if (!node) return;
    node->name = copyXmlText(name);
    node->value = copyXmlText(value);
    node->firstChild = nullptr;
    node->next = nullptr;
    node->isAttribute = isAttribute ? 1 : 0;
}

void VyXmlNode::destroy(VyXmlNode* node) {
    if (!node) return;
    // Work list of nodes to delete, linked through next: a node's children are
    // spliced in front of the rest when it is taken, so no recursion is needed.
    VyXmlNode* pending = node->firstChild;
    // The root's children are linked in front of the root's own siblings, so one work list covers
    // both; the root is only cleared below, not deleted.
    if (pending) {
        VyXmlNode* last = pending;
        while (last->next) last = last->next;
        last->next = node->next;
    } else {
        pending = node->next;
    }
    while (pending) {
        VyXmlNode* current = pending;
        pending = current->next;
        // Splicing a node's children in front of the rest keeps the list complete without
        // recursion; finding the last child walks that child list once.
        if (current->firstChild) {
            VyXmlNode* last = current->firstChild;
            while (last->next) last = last->next;
            last->next = pending;
            pending = current->firstChild;
        }
        std::free(current->name);
        std::free(current->value);
        delete current;
    }
    // The root's storage stays with the caller, so only its texts are freed and its links cleared.
    std::free(node->name);
    std::free(node->value);
    node->name = nullptr;
    node->value = nullptr;
    node->firstChild = nullptr;
    node->next = nullptr;
}

namespace VyXml {

void freeTree(VyXmlNode* root) {
    // destroy frees everything reachable and delete releases the root, so the root must come from
    // new, as parser nodes do.
    if (!root) return;
    VyXmlNode::destroy(root);
    delete root;
}

VyXmlNode* addNode(VyXmlNode* node, int flags, const char* name, const char* format, ...) {
    if (!name) return nullptr;
    auto* created = new VyXmlNode{};
    // A format of at most 128 characters is expanded by vsnprintf into a 1024-byte buffer, which
    // truncates longer results; a longer format is copied unexpanded and the further arguments are
    // not read.
    if (format && std::strlen(format) <= 128) {
        char text[1024];
        va_list args;
        va_start(args, format);
        std::vsnprintf(text, sizeof(text), format, args);
        va_end(args);
        VyXmlNode::init(created, name, text, flags & kAttribute);
    } else {
        VyXmlNode::init(created, name, format, flags & kAttribute);
    }
    // Without an anchor the node is returned unlinked.
    if (!node) return created;
    // Walks to the last child, so the node lands after the attributes and elements already there.
    if (flags & kAsChild) {
        if (!node->firstChild) {
            node->firstChild = created;
        } else {
            VyXmlNode* last = node->firstChild;
            while (last->next) last = last->next;
            last->next = created;
        }
    } else {
        // Inserted right after node, ahead of node's old next.
        created->next = node->next;
        node->next = created;
    }
    return created;
}

int readToken(char** out, const char* text, int maxLength, bool allowSpaces, bool textContent) {
    if (out) *out = nullptr;
    if (!text || maxLength <= 0) return 0;
    // The scan also stops at maxLength with no ending character, so a token never runs past the
    // given limit.
    int length = 0;
    while (length < maxLength && !endsToken(text[length], allowSpaces, textContent)) ++length;
    // With a null out only the length is measured and nothing is allocated.
    if (length == 0 || !out) return length;

    int copyLength = length;
    if (!allowSpaces && !textContent) {
        while (copyLength > 0 && isSpace(text[copyLength - 1])) --copyLength;
    }
    auto* copy = static_cast<char*>(std::malloc(static_cast<size_t>(std::max(copyLength, 0)) + 1));
    // When allocation fails the length is still answered with *out null, so the caller still steps
    // over the token.
    if (!copy) return length;
    int written = 0;
    int i = 0;
    while (i < copyLength) {
        const char c = text[i];
        // An '&' with fewer than four characters left in the token is copied literally: "&lt;"
        // decodes, "&lt" stays.
        if (c != '&' || i + 3 >= copyLength) {
            copy[written++] = c;
            ++i;
            continue;
        }
        char decoded;
        int skip;
        // Only the one or two letters after '&' choose the character; the rest is skipped by the
        // chosen entity's fixed length, not compared. Any other letter keeps the '&' and goes on
        // with the next character.
        switch (text[i + 1]) {
            case 'a':
                if (text[i + 2] == 'p') {
                    decoded = '\'';
                    skip = 6;
                } else {
                    decoded = '&';
                    skip = 5;
                }
                break;
            case 'g': decoded = '>'; skip = 4; break;
            case 'l': decoded = '<'; skip = 4; break;
            case 'q': decoded = '"'; skip = 6; break;
            default: decoded = '&'; skip = 1; break;
        }
        // Example: in the token "&quo" '"' is chosen with skip 6, but only 4 characters remain, so
        // i moves to the token's end.
        copy[written++] = decoded;
        // An entity cut short by the end of the token stops there.
        i += skip < copyLength - i ? skip : copyLength - i;
    }
    copy[written] = 0;
    *out = copy;
    return length;
}

VyXmlNode* parse(const char* text, int size) {
    if (!text) return nullptr;
    const char* end = textEnd(text, size);
    const char* p = text;
    while (p < end && isSpace(*p)) ++p;
    // Leading whitespace is allowed, but anything else before the first '<' makes the result null.
    if (p >= end || *p != '<') return nullptr;
    Parser parser(p, end, false);
    const char* close = nullptr;
    return parser.run(&close);
}

VyXmlNode* parseChildren(const char* text, int size, int* end) {
    if (end) *end = 0;
    if (!text) return nullptr;
    const char* textLimit = textEnd(text, size);
    Parser parser(text, textLimit, true);
    // close starts at textLimit, so a refused parse, which never sets it, reports the whole text
    // as consumed.
    const char* close = textLimit;
    VyXmlNode* list = parser.run(&close);
    if (end) *end = static_cast<int>(close - text);
    return list;
}

// Digits before and after the separator gather into one mantissa, and the count of fractional
// digits lowers the power of ten. Example: "1,5e2" gives mantissa 15, one decimal and exponent 2,
// so 15 × 10^1 = 150. Characters after the number are ignored.
bool parseNumber(const char* text, float* out) {
    if (!text) return false;
    const char* p = text;
    while (*p == ' ' || *p == '\t') ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    double mantissa = 0.0;
    int decimals = 0;
    bool digits = false;
    while (*p >= '0' && *p <= '9') {
        mantissa = mantissa * 10.0 + (*p - '0');
        digits = true;
        ++p;
    }
    if (*p == '.' || *p == ',') {
        ++p;
        while (*p >= '0' && *p <= '9') {
            mantissa = mantissa * 10.0 + (*p - '0');
            ++decimals;
            digits = true;
            ++p;
        }
    }
    if (!digits) return false;
    long exponent = 0;
    if (*p == 'E' || *p == 'e') {
        ++p;
        bool exponentNegative = false;
        if (*p == '+' || *p == '-') {
            exponentNegative = *p == '-';
            ++p;
        }
        while (*p >= '0' && *p <= '9') {
            // Keeps the exponent from overflowing a long on very long digit runs.
            if (exponent < 100000) exponent = exponent * 10 + (*p - '0');  // far beyond any float
            ++p;
        }
        if (exponentNegative) exponent = -exponent;
    }
    double value = mantissa;
    const long scale = exponent - decimals;
    // A zero mantissa skips pow, so "0e999" stays 0 instead of 0 × infinity.
    if (scale != 0 && value != 0.0) value *= std::pow(10.0, static_cast<double>(scale));
    if (negative) value = -value;
    // Values beyond float range become signed infinity instead of an out-of-range conversion.
    if (value > FLT_MAX) *out = HUGE_VALF;
    else if (value < -FLT_MAX) *out = -HUGE_VALF;
    else *out = static_cast<float>(value);
    return true;
}

bool parseBool(const VyXmlNode* node) {
    if (!node || !node->value) return false;
    const char* v = node->value;
    if (v[0] == '1' || v[0] == 'T' || v[0] == 't') return true;
    // v[1] is read only after v[0] matched, so a one-character value is not read past its NUL;
    // "on" and "ON" are true, "off" is false.
    return (v[0] == 'O' || v[0] == 'o') && (v[1] == 'N' || v[1] == 'n');
}

char* write(const VyXmlNode* root, int* length, const char* encoding) {
    if (length) *length = 0;
    TextBuffer buffer;
    // Room for 1024 bytes to start with; the length is reset so output starts at the buffer's
    // beginning.
    if (!buffer.resize(1024)) return nullptr;
    buffer.length = 0;
    appendText(buffer, "<?xml version=\"1.0\"");
    if (encoding && *encoding) {
        appendText(buffer, " encoding=\"");
        appendText(buffer, encoding);
        appendText(buffer, "\"");
    }
    appendText(buffer, "?>\r\n");
    writeNodes(buffer, root);
    if (!buffer.terminate()) return nullptr;
    if (length) *length = buffer.length;
    // Detaching the data from the buffer hands it to the caller.
    char* result = buffer.data;
    buffer.data = nullptr;
    buffer.length = buffer.capacity = 0;
    return result;
}

} // namespace VyXml

} // namespace Rux::Vy
