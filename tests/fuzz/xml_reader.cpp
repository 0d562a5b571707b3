// libFuzzer target: the engine's XML reader, and the writer on what it read.

#include "engine/VyXml.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

using namespace Rux::Vy;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20) return 0;
    const char* text = reinterpret_cast<const char*>(data);
    const int length = static_cast<int>(size);

    // End starts at -1, so a parse that never sets it fails the check below; otherwise it must lie
    // within 0 to the length.
    int end = -1;
    VyXml::freeTree(VyXml::parseChildren(text, length, &end));
    if (end < 0 || end > length) __builtin_trap();

    VyXmlNode* root = VyXml::parse(text, length);
    if (root) {
        int written = 0;
        char* output = VyXml::write(root, &written, "UTF-8");
        // The written text must end with a zero at output[written]; it is then read again and
        // released with std::free.
        if (!output || output[written] != 0) __builtin_trap();
        VyXml::freeTree(VyXml::parse(output, written));
        std::free(output);
        float number = 0.0f;
        for (const VyXmlNode* child = root->firstChild; child; child = child->next) {
            // Only children with a value get a number parse, while every child goes through the
            // bool parse.
            if (child->value) VyXml::parseNumber(child->value, &number);
            VyXml::parseBool(child);
        }
        VyXml::freeTree(root);
    }

    // The unsized form on a terminated copy.
    const std::string terminated(text, size);
    VyXml::freeTree(VyXml::parse(terminated.c_str(), -1));
    return 0;
}
