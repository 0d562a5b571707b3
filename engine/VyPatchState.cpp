// The patch state text ("VyPatch" XML), part presets ("VyPart" XML) and the
// part readers that insert and replace parts from such texts.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "engine/VyDebug.h"
#include "engine/VyInstance.h"
#include "engine/VyModuleRegistry.h"
#include "engine/VyPatch.h"
#include "engine/VyPatchParameters.h"
#include "engine/VyXml.h"

namespace Rux::Vy {

namespace {

constexpr int kDebugState = 4;

// Compares names without regard to case; a null on either side never matches, so a missing node
// name or attribute value simply fails the test.
bool sameName(const char* a, const char* b) { return a && b && strcasecmp(a, b) == 0; }

const char* orEmpty(const char* text) { return text ? text : ""; }

// Owned copy of text, allocated as the XML tree expects.
char* copyStateText(const char* text, size_t length) {
    // Copies exactly length bytes, even if the text holds a zero earlier, and always adds a
    // terminator at length; a failed allocation gives null, which leaves the node without a value.
    auto* copy = static_cast<char*>(std::malloc(length + 1));
    if (!copy) return nullptr;
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

// A node whose value is text as it is (no formatting, no length limit).
VyXmlNode* addValueNode(VyXmlNode* parent, int flags, const char* name, const char* text) {
    // The node is created empty and then takes its own copy of the text; a null text leaves the
    // node's value null, which the writers use for empty elements.
    VyXmlNode* node = VyXml::addNode(parent, flags, name, nullptr);
    if (node && text) node->value = copyStateText(text, std::strlen(text));
    return node;
}

// Attributes are added as child nodes flagged as attributes, which is how the readers below find
// them while walking firstChild.
VyXmlNode* addAttribute(VyXmlNode* element, const char* name, const char* text) {
    return addValueNode(element, VyXml::kAttribute | VyXml::kAsChild, name, text);
}

VyXmlNode* addElement(VyXmlNode* parent, const char* name, const char* text) {
    return addValueNode(parent, VyXml::kAsChild, name, text);
}

// "%.8f" with trailing zeros removed, keeping at least three characters.
void formatNumber(char* buffer, size_t size, float value) {
    // Example: 0.5 prints as "0.50000000" and zeros are stripped until "0.5", where the length of
    // three stops the loop; 1.0 ends as "1.0".
    std::snprintf(buffer, size, "%.8f", static_cast<double>(value));
    size_t n = std::strlen(buffer);
    // Text without a point, as printed for infinities or NaN, is left as printed.
    if (!std::strchr(buffer, '.')) return;
    while (n > 3 && buffer[n - 1] == '0') buffer[--n] = '\0';
}

// The text of a typed parameter value as the state writes it.
void formatTypedValue(char* buffer, size_t size, const zpParameterType* type, float value) {
    // Stepped types that carry a value list are written as their list text, stepped types without
    // one as the integer step index, and continuous types as a trimmed number;
    // readParameterElement reads the same three forms back.
    int32_t listCount = 0;
    const bool stepped = type->getNumSteps() > 0;
    if (stepped && type->getValueList(&listCount) && listCount > 0) {
        type->getValueText(buffer, size, value);
    } else if (stepped) {
        std::snprintf(buffer, size, "%d", static_cast<int>(type->toStepIndex(value)));
    } else {
        formatNumber(buffer, size, value);
    }
}

int hexDigit(char c) {
    // Only digits and upper-case letters are accepted, which matches the upper-case digits
    // writeParameters emits; any lower-case letter counts as invalid.
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The leading integer of a text ("%d"); fallback when there is none.
int32_t parseInt(const char* text, int32_t fallback) {
    // A null text, or one with no leading digits after optional white space, gives the fallback;
    // values beyond the int32 range are clamped to its ends instead of wrapping.
    if (!text) return fallback;
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (end == text) return fallback;
    return static_cast<int32_t>(std::clamp<long>(v, INT32_MIN, INT32_MAX));
}

// Parses text of the given size and frees the tree at the end of the scope.
struct ParsedTree {
    // A null text gives a null root, so callers only have to test root; copying is deleted so each
    // tree is freed by exactly one destructor.
    ParsedTree(const uint8_t* text, int32_t size)
        : root(text ? VyXml::parse(reinterpret_cast<const char*>(text), size) : nullptr) {}
    ~ParsedTree() { VyXml::freeTree(root); }
    ParsedTree(const ParsedTree&) = delete;
    ParsedTree& operator=(const ParsedTree&) = delete;
    VyXmlNode* root;
};

} // namespace

const char* VyPatch::readPartElementTypeAndName(const VyXmlNode* node, const char** name) {
    // Only the leading attributes are scanned: the walk stops at the first element child or at an
    // attribute without a value, and the first Type and the first Name found win. Returns null for
    // a node that is not "VyPart" or has no Type, and then any name is null too.
    if (name) *name = nullptr;
    if (!node || !sameName(node->name, "VyPart")) return nullptr;
    const char* type = nullptr;
    const char* partName = nullptr;
    for (const VyXmlNode* c = node->firstChild; c && c->isAttribute && c->value; c = c->next) {
        if (!type && sameName(c->name, "Type")) type = c->value;
        else if (!partName && sameName(c->name, "Name")) partName = c->value;
        if (type && partName) break;
    }
    if (name) *name = partName;
    return type;
}

namespace {

// The parameter elements of one module.
void writeParameters(VyXmlNode* element, PartRecord* record, zpDSP* module, bool writeAll) {
    // The count with true includes the non-public parameters and is the one looped over; the count
    // with false only decides which parameters may be skipped when they hold their default.
    const int32_t total = module->getNumParameters(true);
    const int32_t publicCount = module->getNumParameters(false);
    char text[zpParameterType::kTextBufferSize + 32];
    for (int32_t i = 0; i < total; ++i) {
        const ParameterInfo* info = module->getParameterInfo(i);
        if (!info || !info->key) continue;
        if (info->type) {
            // An entry exists only for indices below the record's count; the patch's own
            // non-public rows and modules without entries read the module value.
            const PartParameterEntry* entry = (record && i < record->count && record->entries) ? &record->entries[i] : nullptr;
            const bool relative = entry && entry->relativeAssignments.load(std::memory_order_acquire);
            // When the parameter carries Relative assignments, the value kept in the entry is
            // written instead of the module's current value.
            const float value = relative ? entry->value.load() : module->getParameter(i);
            // Without writeAll, public parameters at their default are left out; non-public typed
            // parameters and relatively assigned ones are always written.
            if (!writeAll && i < publicCount && !relative && value == info->defaultValue) continue;
            formatTypedValue(text, sizeof(text), info->type, value);
            addElement(element, info->key, text);
            continue;
        }
        int32_t size = 0;
        const auto* data = static_cast<const uint8_t*>(module->getData(i, &size));
        // Empty data produces an element only when writing everything; a reader then receives a
        // node with a null value and clears the data.
        if (!data || size <= 0) {
            if (writeAll) addElement(element, info->key, nullptr);
            continue;
        }
        VyXmlNode* node = addElement(element, info->key, nullptr);
        if (!node) continue;
        if (info->group == kTextGroup) {
            // The text up to its terminator, never past the data.
            const auto* end = static_cast<const uint8_t*>(std::memchr(data, 0, static_cast<size_t>(size)));
            const size_t length = end ? static_cast<size_t>(end - data) : static_cast<size_t>(size);
            node->value = copyStateText(reinterpret_cast<const char*>(data), length);
        } else {
            // Each byte becomes two upper-case digits, high nibble first, so bytes 0x3A 0x05
            // become "3A05"; readParameterElement parses exactly this form back.
            static const char kHex[] = "0123456789ABCDEF";
            auto* hex = static_cast<char*>(std::malloc(static_cast<size_t>(size) * 2 + 1));
            if (!hex) continue;
            for (int32_t b = 0; b < size; ++b) {
                hex[2 * b] = kHex[data[b] >> 4];
                hex[2 * b + 1] = kHex[data[b] & 15];
            }
            hex[2 * size] = '\0';
            node->value = hex;
        }
    }
}

} // namespace

// The "VyAssign" elements of the assignments whose destination is module.
static void writeAssignments(VyPatch& patch, VyXmlNode* element, zpDSP* module) {
    // Walks every slot of every source while the assignment read guard is held, and writes only
    // the non-default assignments whose destination record belongs to module.
    char text[64];
    VyPatch::AssignmentReadGuard guard(patch);
    for (int32_t source = 0; source < AssignSourceCount; ++source) {
        for (int32_t slot = 0; slot < assignSourceSlotCount(source); ++slot) {
            for (VyAssignment* a = patch.firstAssignment(source, slot); a; a = a->next()) {
                if (a->isDefault || !a->destination || a->destination->module != module) continue;
                VyXmlNode* node = addElement(element, "VyAssign", nullptr);
                formatAssignSource(text, sizeof(text), source, slot);
                addAttribute(node, "Source", text);
                // Drum pad assignments are written without Dest, because the reader forces their
                // parameter to 0; an assignment whose parameter has no key also gets no Dest, so
                // it cannot be read back.
                if (source != AssignSourceDrumPad) {
                    if (a->parameter == kPartMuteId) {
                        addAttribute(node, "Dest", "Mute");
                    } else if (a->parameter == kPartSoloId) {
                        addAttribute(node, "Dest", "Solo");
                    } else if (const ParameterInfo* info = module->getParameterInfo(a->parameter);
                               info && info->key) {
                        addAttribute(node, "Dest", info->key);
                    }
                }
                // Min and Max are written only when they differ from 0 and 1, so a reader has to
                // start a new assignment from those values for the round trip to hold.
                if (a->min != 0.0f) {
                    formatNumber(text, sizeof(text), a->min);
                    addAttribute(node, "Min", text);
                }
                if (a->max != 1.0f) {
                    formatNumber(text, sizeof(text), a->max);
                    addAttribute(node, "Max", text);
                }
                if (!a->active) addAttribute(node, "Active", "0");
                if (const char* mode = assignModeText(a->mode)) addAttribute(node, "Mode", mode);
                // SourceValue is stored for Relative mode and for every mode numbered above
                // Proportional; the reader skips it for automation lanes.
                if (a->mode == AssignModeRelative || a->mode > AssignModeProportional) {
                    formatNumber(text, sizeof(text), a->current);
                    addAttribute(node, "SourceValue", text);
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Writing

const char* VyPatch::getState(int32_t* size) {
    // Retired assignments are freed before the walk; then parts are written in chain order, the
    // patch's own parameters and assignments after them, and finally the slot names.
    freeRetiredAssignments();
    VyXmlNode* root = VyXml::addNode(nullptr, 0, "VyPatch", nullptr);
    if (!root) {
        if (size) *size = 0;
        return nullptr;
    }
    addAttribute(root, "Version", "1.0");
    const std::string id = getName();
    if (!id.empty()) addAttribute(root, "id", id.c_str());

    {
        PartChain::ReadGuard guard(partChain);
        PartChainEntry* array = partChain.readable();
        // Every array entry but the last is treated as a part, and the loop stops at the first
        // entry that has no record or no module.
        const int32_t count = array ? static_cast<int32_t>(PartChain::arraySize(array)) - 1 : 0;
        for (int32_t i = 0; i < count; ++i) {
            PartRecord* record = array[i].record;
            if (!record || !record->module) break;
            VyXmlNode* part = addElement(root, "VyPart", nullptr);
            addAttribute(part, "Type", record->typeName);
            if (record->displayName) addAttribute(part, "Name", record->displayName);
            if (record->entries) {
                // The two entries right after the record's parameters hold the part's Mute and
                // Solo; values of 0.5 or more are written as "On", which setState reads back with
                // parseBool.
                if (record->entries[record->count].value.load() >= 0.5f) addAttribute(part, "Mute", "On");
                if (record->entries[record->count + 1].value.load() >= 0.5f) addAttribute(part, "Solo", "On");
            }
            // The nested count is written only when nonzero; setState clamps it so it never
            // reaches past the parts actually loaded.
            const int32_t nested = array[i].nestedCount.load();
            if (nested != 0) {
                char text[16];
                std::snprintf(text, sizeof(text), "%d", static_cast<int>(nested));
                addAttribute(part, "Children", text);
            }
            const std::string moduleId = record->module->getName();
            if (!moduleId.empty()) addAttribute(part, "id", moduleId.c_str());
            writeParameters(part, record, record->module, false);
            writeAssignments(*this, part, record->module);
        }
    }

    writeParameters(root, &ownRecord, this, false);
    writeAssignments(*this, root, this);

    char source[32];
    // Slot names are written as VyAssign elements with Source and Name but no Dest;
    // readAssignElement then leaves the parameter unresolved and takes them as naming elements.
    const int32_t namedTables[3] = {AssignSourceController, AssignSourceSmartKnob, AssignSourceKeyswitch};
    for (int32_t source_ : namedTables) {
        for (int32_t slot = 0; slot < assignSourceSlotCount(source_); ++slot) {
            const char* name = slotName(source_, slot);
            if (!name) continue;
            VyXmlNode* node = addElement(root, "VyAssign", nullptr);
            formatAssignSource(source, sizeof(source), source_, slot);
            addAttribute(node, "Source", source);
            addAttribute(node, "Name", name);
        }
    }

    // The written text is copied into a buffer the patch owns and replaces the previous one, so
    // the returned pointer stays valid only until the next getState; a failed write leaves null
    // and size 0.
    int32_t length = 0;
    char* text = VyXml::write(root, &length, "UTF-8");
    VyXml::freeTree(root);
    delete[] stateText;
    stateText = nullptr;
    stateTextSize = 0;
    if (text) {
        stateText = new char[static_cast<size_t>(length) + 1];
        std::memcpy(stateText, text, static_cast<size_t>(length) + 1);
        stateTextSize = length;
        std::free(text);
    }
    if (size) *size = stateTextSize;
    return stateText;
}

// Returns a buffer from new[] that the caller owns; all writes every parameter, defaults included.
// An index outside the chain, a missing module or a failed write give null with size 0.
char* VyPatch::getPartPreset(int32_t index, int32_t* size, bool all) {
    if (size) *size = 0;
    PartChain::ReadGuard guard(partChain);
    PartChainEntry* array = partChain.readable();
    if (!array || index < 0 || index >= partChain.partCount()) return nullptr;
    PartRecord* record = array[index].record;
    if (!record || !record->module) return nullptr;

    VyXmlNode* root = VyXml::addNode(nullptr, 0, "VyPart", nullptr);
    if (!root) return nullptr;
    addAttribute(root, "Version", "1.0");
    addAttribute(root, "Type", record->typeName);
    if (record->displayName) addAttribute(root, "Name", record->displayName);
    const std::string moduleId = record->module->getName();
    if (!moduleId.empty()) addAttribute(root, "id", moduleId.c_str());
    writeParameters(root, record, record->module, all);
    writeAssignments(*this, root, record->module);

    int32_t length = 0;
    char* text = VyXml::write(root, &length, "UTF-8");
    VyXml::freeTree(root);
    if (!text) return nullptr;
    auto* result = new char[static_cast<size_t>(length) + 1];
    std::memcpy(result, text, static_cast<size_t>(length) + 1);
    std::free(text);
    if (size) *size = length;
    return result;
}

// ---------------------------------------------------------------------------
// Reading

bool VyPatch::readParameterElement(PartRecord* record, const VyXmlNode* node, int32_t* hint, zpDSP* module) {
    if (!record || !node || !module) return false;
    // The name search begins one past the index that the previous element matched, and each match
    // moves the hint, so elements written in table order are found with short searches.
    int32_t start = hint ? *hint + 1 : 0;
    const int32_t index = module->findParameterIndex(node->name, start);
    if (index < 0) return false;
    if (hint) *hint = index;
    const ParameterInfo* info = module->getParameterInfo(index);
    if (!info) return false;
    const char* text = node->value;

    if (const zpParameterType* type = info->type) {
        float v = info->defaultValue;
        int32_t listCount = 0;
        const bool stepped = type->getNumSteps() > 0;
        // A value-list type parses its text and keeps the default when the text is missing; a
        // stepped type without a list reads a step index, with a missing text giving step 0; a
        // continuous type keeps the default unless a number parses.
        if (stepped && type->getValueList(&listCount) && listCount > 0) {
            if (text) v = static_cast<float>(type->fromText(text, info->defaultValue));
        } else if (stepped) {
            v = type->fromStepIndex(parseInt(text, 0));
        } else if (text) {
            VyXml::parseNumber(text, &v);
        }
        // Public parameters also store the read value in their entry, the value writeParameters
        // uses while Relative assignments are active; the module is then set through
        // setPartParameter.
        if (index < module->getNumParameters(false) && index < record->count && record->entries)
            record->entries[index].value.store(v);
        setPartParameter(record, index, v);
        vyDebugPrintf(kDebugState, "  %s = %s (%.4f)", node->name, orEmpty(text), static_cast<double>(v));
        return true;
    }

    bool accepted;
    if (info->group == kTextGroup) {
        // Text data is handed over with its terminator, so "abc" is set with size 4; a missing
        // value sets an empty text of size 0.
        accepted = text ? module->setData(index, text, static_cast<int32_t>(std::strlen(text)) + 1)
                        : module->setData(index, "", 0);
    } else if (!text || !text[0]) {
        accepted = module->setData(index, nullptr, 0);
    } else {
        // Upper-case hexadecimal pairs; any other character refuses the text.
        const size_t count = std::strlen(text) / 2;
        auto* bytes = new uint8_t[count];
        bool valid = true;
        for (size_t b = 0; b < count && valid; ++b) {
            const int high = hexDigit(text[2 * b]);
            const int low = hexDigit(text[2 * b + 1]);
            valid = high >= 0 && low >= 0;
            bytes[b] = static_cast<uint8_t>(valid ? (high << 4) | low : 0);
        }
        accepted = valid && module->setData(index, bytes, static_cast<int32_t>(count));
        delete[] bytes;
    }
    if (!accepted) return false;
    vyDebugPrintf(kDebugState, "  %s = %s", node->name, orEmpty(text));
    return true;
}

void VyPatch::readAssignElement(const VyXmlNode* node, PartRecord* record, bool deactivate) {
    // Builds one assignment from the element's attributes and adds it to the slot named by Source,
    // or treats the element as a slot name when no Dest resolves; the record is the destination
    // either way.
    if (!node || !record) return;
    zpDSP* module = record->module;
    const bool ownPatch = record == &ownRecord;
    auto* a = new VyAssignment;
    a->destination = record;

    int32_t source = -1;
    int32_t slot = -1;
    bool haveSlot = false;
    const char* sourceText = nullptr;
    const char* destText = nullptr;
    const char* name = nullptr;
    for (const VyXmlNode* c = node->firstChild; c; c = c->next) {
        if (!c->isAttribute) continue;
        const char* value = c->value;
        if (sameName(c->name, "Source")) {
            sourceText = value;
            haveSlot = parseAssignSource(value, &source, &slot);
        } else if (sameName(c->name, "Dest")) {
            destText = value;
            // Once a Dest attribute is present the parameter starts as -1, and a Dest that
            // resolves to nothing keeps it there, so the assignment is discarded below.
            a->parameter = -1;
            if (!value) continue;
            // For parts, "Mute" means the part's own mute before any parameter lookup; for the
            // patch itself a parameter of that name is looked up first, and the Mute and Solo ids
            // are used only when none matches.
            if (!ownPatch && std::strcmp(value, "Mute") == 0) {
                a->parameter = kPartMuteId;
            } else if (int32_t index = module ? module->findParameterIndex(value, 0) : -1; index >= 0) {
                a->parameter = index;
            } else if (std::strcmp(value, "Mute") == 0) {
                a->parameter = kPartMuteId;
            } else if (std::strcmp(value, "Solo") == 0) {
                a->parameter = kPartSoloId;
            }
        } else if (sameName(c->name, "Name")) {
            // A Name attribute without a value still counts as a name, so the element can set the
            // slot's name to an empty text.
            name = orEmpty(value);  // Name="" names the slot with an empty text
        } else if (sameName(c->name, "Mode")) {
            a->mode = parseAssignMode(value);
        } else if (sameName(c->name, "Min")) {
            if (value) VyXml::parseNumber(value, &a->min);
        } else if (sameName(c->name, "Max")) {
            if (value) VyXml::parseNumber(value, &a->max);
        } else if (sameName(c->name, "Active")) {
            a->active = VyXml::parseBool(c) ? 1 : 0;
        } else if (sameName(c->name, "SourceValue")) {
            float current = a->current;
            // Automation lanes ignore a stored SourceValue, and text that does not parse leaves
            // the current value as it was.
            if (value && source != AssignSourceAutoLane && VyXml::parseNumber(value, &current)) a->current = current;
        }
    }

    // A drum pad source overrides whatever Dest and Mode said: its mode is forced and its
    // parameter set to 0.
    if (source == AssignSourceDrumPad) {
        a->mode = AssignModeDrumPad;
        a->parameter = 0;
    }

    // No slot is looked up unless Source parsed; without a slot the assignment is always deleted.
    std::atomic<VyAssignment*>* target = haveSlot ? assignmentSlot(source, slot) : nullptr;
    bool added = false;
    if (a->parameter != -1 && target) {
        // When deactivating, every assignment is added inactive except a controller assignment
        // that lands in an empty slot, which keeps its Active value.
        if (deactivate && !(source == AssignSourceController && !target->load(std::memory_order_acquire)))
            a->active = 0;
        addAssignment(target, a);
        added = true;
    } else if (target && name && source >= AssignSourceController && source <= AssignSourceKeyswitch) {
        // A naming element: a default chain in the slot gives way.
        VyAssignment* first = target->load(std::memory_order_acquire);
        // A naming element replaces a default chain in that slot: the chain is unlinked first and
        // then retired.
        if (first && first->isDefault) {
            target->store(nullptr, std::memory_order_release);
            retireAssignments(first, true);
        }
        setSlotName(source, slot, name);
        vyDebugPrintf(kDebugState, "  %s name = %s", orEmpty(sourceText), name);
        delete a;
        return;
    } else {
        delete a;
    }
    // Failed assignments are reported at level 0 while added ones use the state level; the extra
    // indent marks assignments that belong to a part.
    vyDebugPrintf(added ? kDebugState : 0, "%s  Assign %s to %s%s", ownPatch ? "" : "  ", orEmpty(sourceText),
                  orEmpty(destText), added ? "" : " - failed!");
}

void VyPatch::applyPartElement(const VyXmlNode* node, PartRecord* record, bool keepAssignmentsActive, bool setId,
                               bool readAssignments) {
    if (!node || !record || !record->module) return;
    zpDSP* module = record->module;
    // The module is reset to its defaults and every typed value is pushed through
    // setPartParameter, so parameters the text leaves out end at their defaults in both the module
    // and the record.
    module->resetParametersToDefaults();
    const int32_t total = module->getNumParameters(true);
    for (int32_t i = 0; i < total; ++i) {
        const ParameterInfo* info = module->getParameterInfo(i);
        if (info && info->type) setPartParameter(record, i, module->getParameter(i));
    }
    int32_t hint = -1;
    for (const VyXmlNode* c = node->firstChild; c; c = c->next) {
        // Attributes only set the module name, and only when setId is given; VyAssign children are
        // read as assignments, made inactive unless keepAssignmentsActive holds, and any other
        // child is read as a parameter.
        if (c->isAttribute) {
            if (setId && sameName(c->name, "id")) module->setName(orEmpty(c->value));
            vyDebugPrintf(kDebugState, "  %s = %s", orEmpty(c->name), orEmpty(c->value));
        } else if (sameName(c->name, "VyAssign")) {
            if (readAssignments) readAssignElement(c, record, !keepAssignmentsActive);
        } else if (!readParameterElement(record, c, &hint, module)) {
            vyDebugPrintf(kDebugState, "  ignored: %s = %s", orEmpty(c->name), orEmpty(c->value));
        }
    }
}

bool VyPatch::setState(const uint8_t* text, int32_t size, bool parametersOnly, bool skipAssignments) {
    using namespace PatchParam;
    vyDebugPrintf(kDebugState, "patch setState:");
    if (!text) return false;
    // A full load needs a patch without parts; with parametersOnly the parts in the text are
    // skipped and the existing ones stay.
    if (!parametersOnly && partChain.hasArray()) {
        vyDebugPrintf(0, "VyPatch::setState should not be called if parts already exist!");
        return false;
    }
    freeRetiredAssignments();
    ParsedTree tree(text, size);
    VyXmlNode* root = tree.root;
    if (!root || !sameName(root->name, "VyPatch")) return false;

    // These eight patch parameters survive a parameters-only load: they are saved first and
    // written back at the end, which also overrides any values the text gives for them.
    static constexpr int32_t kKept[8] = {Mute, Solo, Level, Pan, OutputBus, MidiChannel, MidiBus, AutomationChannel};
    float kept[8] = {};
    PartChainEntry* array = nullptr;
    int32_t partSlots = 0;
    int32_t filled = 0;
    if (parametersOnly) {
        for (int32_t k = 0; k < 8; ++k) kept[k] = getParameter(kKept[k]);
        // All other parameters from Mute up to SoloSafe return to the table's defaults before the
        // text is read, so those missing from the text end at their defaults.
        for (int32_t i = 0; i <= SoloSafe; ++i) {
            if (std::find(std::begin(kKept), std::end(kKept), i) != std::end(kKept)) continue;
            setParameter(i, patchParameterTable()[i].defaultValue);
        }
    } else {
        // Counting the VyPart elements first sizes the chain array; parts that fail to build leave
        // trailing entries unused.
        for (const VyXmlNode* c = root->firstChild; c; c = c->next)
            if (!c->isAttribute && sameName(c->name, "VyPart")) ++partSlots;
        array = PartChain::allocateArray(partSlots);
    }

    auto* instance = dynamic_cast<VyInstance*>(getDspParent());
    int32_t hint = -1;
    for (const VyXmlNode* c = root->firstChild; c; c = c->next) {
        const char* name = orEmpty(c->name);
        if (sameName(name, "VyPart")) {
            // The filled check keeps writes inside the array that was sized from the count above.
            if (parametersOnly || c->isAttribute || filled >= partSlots) continue;
            PartChainEntry& entry = array[filled];
            auto* record = new PartRecord;
            std::string pendingId;
            int32_t nested = 0;
            const VyXmlNode* child = c->firstChild;
            // The same attribute walk as readPartElementTypeAndName: it stops at the first element
            // child or valueless attribute, and the loop below continues from there.
            for (; child && child->isAttribute && child->value; child = child->next) {
                const char* value = child->value;
                if (sameName(child->name, "Name")) {
                    record->setDisplayName(value);
                } else if (sameName(child->name, "Type")) {
                    // Only the first Type creates a module; an id read before it waits in
                    // pendingId until the module exists.
                    if (record->module) continue;  // a second Type cannot replace the module
                    createModuleByName(record, value, this, getStreamInfo());
                    if (zpDSP* module = record->module) {
                        if (!pendingId.empty()) module->setName(pendingId);
                        record->buildParameterEntries();
                        // The part gets the address of its chain entry and of the patch's live
                        // settings block, both of which must outlive it.
                        module->setData(kDataChainEntry, &entry, static_cast<int32_t>(sizeof(PartChainEntry)));
                        module->setData(kDataPatchSettings, &partSettings, kPatchPartSettingsSize);
                    }
                } else if (sameName(child->name, "id")) {
                    if (record->module) record->module->setName(value);
                    else pendingId = value;
                } else if (sameName(child->name, "Mute") || sameName(child->name, "Solo")) {
                    // Mute and Solo are applied only once the module exists, so these attributes
                    // take effect only after Type.
                    if (record->module)
                        setPartParameter(record, sameName(child->name, "Mute") ? kPartMuteId : kPartSoloId,
                                         VyXml::parseBool(child) ? 1.0 : 0.0);
                } else if (sameName(child->name, "Children")) {
                    nested = parseInt(value, 0);
                } else {
                    vyDebugPrintf(kDebugState, "  ignored attribute: %s = %s", orEmpty(child->name), value);
                }
            }
            const char* typeText = nullptr;
            const char* partName = nullptr;
            typeText = readPartElementTypeAndName(c, &partName);
            // A part whose type cannot be made is freed and its entry is not counted, so the next
            // part is built into the same entry.
            if (!record->module) {
                vyDebugPrintf(0, "  failed to create %s \"%s\"", orEmpty(typeText), orEmpty(partName));
                vyDebugPrintf(0, " ");
                PartRecord::free(record);
                entry.nestedCount.store(0);
                continue;
            }
            vyDebugPrintf(kDebugState, "  created %s \"%s\"", orEmpty(typeText), orEmpty(record->displayName));
            // A nested count never reaches past the parts the text holds.
            entry.record = record;
            entry.owns = 1;
            // Example: with 4 part elements and this the second one (filled 1), a Children value
            // of 5 is clamped to 2.
            entry.nestedCount.store(std::clamp(nested, 0, partSlots - 1 - filled));
            ++filled;
            int32_t partHint = -1;
            for (; child; child = child->next) {
                if (sameName(child->name, "VyAssign")) {
                    if (!skipAssignments) readAssignElement(child, record, false);
                } else if (!readParameterElement(record, child, &partHint, record->module)) {
                    vyDebugPrintf(kDebugState, "  ignored: %s = %s", orEmpty(child->name), orEmpty(child->value));
                }
            }
            vyDebugPrintf(kDebugState, " ");
        } else if (sameName(name, "id")) {
            setName(orEmpty(c->value));
        } else if (sameName(name, "VyAssign")) {
            if (!skipAssignments) readAssignElement(c, &ownRecord, false);
        } else if (sameName(name, "VySystem")) {
            for (const VyXmlNode* s = c->firstChild; s; s = s->next) {
                if (sameName(s->name, "Debug")) {
                    // An empty Debug element gives mask 0, while a value without digits gives
                    // 0xFFFF.
                    const int mask = s->value ? parseInt(s->value, 0xFFFF) : 0;
                    setVyDebugMask(mask);
                    vyDebugPrintf(0, "  Enabled Vy debug text output (level %d)", mask);
                } else if (sameName(s->name, "FactoryPatch")) {
                    const int32_t which = parseInt(s->value, 0);
                    if (which == 1 || which == 2) {
                        static constexpr int32_t kFallback[2] = {24, 84};
                        // Values 1 and 2 pick the keyswitch start from the owning instance, and
                        // without a VyInstance parent the fixed notes 24 and 84 are used.
                        const int32_t note = instance ? instance->getKeyswitchStart(which - 1) : kFallback[which - 1];
                        setKeyswitchStartFromNote(note);
                    }
                }
            }
        } else if (std::strncmp(name, "CCName", 6) == 0) {
            // Controller names are numbered from 0 while knob and key names are numbered from 1:
            // "CCName7" names controller slot 7 and "KnobName3" names knob slot 2.
            const int32_t n = parseInt(name + 6, -1);
            if (n >= 0 && n < kControllerSlots) setSlotName(AssignSourceController, n, orEmpty(c->value));
        } else if (std::strncmp(name, "KnobName", 8) == 0) {
            const int32_t n = parseInt(name + 8, 0);
            if (n >= 1 && n <= kSmartKnobSlots) setSlotName(AssignSourceSmartKnob, n - 1, orEmpty(c->value));
        } else if (std::strncmp(name, "KeyName", 7) == 0) {
            const int32_t n = parseInt(name + 7, 0);
            if (n >= 1 && n <= kKeyswitchSlots) {
                const char* keyName = orEmpty(c->value);
                setSlotName(AssignSourceKeyswitch, n - 1, keyName);
                // Clearing the name of the current keyswitch when that slot has no assignments
                // also sets CurrentKeyswitch back to 0.
                if (!keyName[0] && partSettings.currentKeyswitch == n - 1 && !firstAssignment(AssignSourceKeyswitch, n - 1))
                    setParameter(CurrentKeyswitch, 0.0f);
            }
        } else if (!readParameterElement(&ownRecord, c, &hint, this)) {
            vyDebugPrintf(kDebugState, "  ignored: %s = %s", name, orEmpty(c->value));
        }
    }

    if (parametersOnly) {
        for (int32_t k = 0; k < 8; ++k) setParameter(kKept[k], kept[k]);
    } else {
        // Entries after the filled ones stay empty; ranges end at the last part.
        for (int32_t i = 0; i < filled; ++i)
            array[i].nestedCount.store(std::clamp(array[i].nestedCount.load(), 0, filled - 1 - i));
        installLoadedChain(array, filled);
    }
    return true;
}

// ---------------------------------------------------------------------------
// Part presets and part readers

bool VyPatch::applyPartPreset(int32_t index, const uint8_t* bytes, int32_t size, bool setName, bool setId,
                              bool readAssignments) {
    // Unlike setState, the type check here is case-sensitive, and the part must already have the
    // same type name. The record is taken under the read guard, which is released before the part
    // is changed.
    ParsedTree tree(bytes, size);
    const char* name = nullptr;
    const char* type = readPartElementTypeAndName(tree.root, &name);
    if (!type) return false;
    PartRecord* record = nullptr;
    {
        PartChain::ReadGuard guard(partChain);
        PartChainEntry* array = partChain.readable();
        if (!array || index < 0 || index >= partChain.partCount()) return false;
        record = array[index].record;
    }
    if (!record || !record->typeName || std::strcmp(type, record->typeName) != 0) return false;
    if (setName && name) setPartName(index, name);
    applyPartElement(tree.root, record, true, setId, readAssignments);
    return true;
}

// Only parameters are read here: VyAssign elements are skipped, and the module is not reset first,
// so parameters missing from the text keep their current values.
bool VyPatch::loadPartPreset(int32_t index, const uint8_t* bytes, int32_t size, bool setId) {
    PartRecord* record = nullptr;
    {
        PartChain::ReadGuard guard(partChain);
        PartChainEntry* array = partChain.readable();
        if (!array || index < 0 || index >= partChain.partCount()) return false;
        record = array[index].record;
    }
    if (!record || !record->module) return false;
    ParsedTree tree(bytes, size);
    const char* name = nullptr;
    const char* type = readPartElementTypeAndName(tree.root, &name);
    if (!type || !record->typeName || std::strcmp(type, record->typeName) != 0) return false;
    if (name) setPartName(index, name);
    int32_t hint = -1;
    for (const VyXmlNode* c = tree.root->firstChild; c; c = c->next) {
        if (c->isAttribute) {
            if (setId && sameName(c->name, "id")) record->module->setName(orEmpty(c->value));
        } else if (!sameName(c->name, "VyAssign") && !readParameterElement(record, c, &hint, record->module)) {
            vyDebugPrintf(kDebugState, "  ignored: %s = %s", orEmpty(c->name), orEmpty(c->value));
        }
    }
    return true;
}

namespace {

// Builds a part record from a "VyPart" text: the module, its entries and what
// the text sets. Null (nothing kept) when the text names no type that can be made.
PartRecord* buildPartRecord(VyPatch& patch, const VyXmlNode* root, const char** name, bool keepAssignmentsActive,
                            bool setId) {
    // The record is built and filled before it joins any chain; its assignments are already linked
    // into the patch's slots, which is why failure paths must drop them.
    const char* type = VyPatch::readPartElementTypeAndName(root, name);
    if (!type) return nullptr;
    auto* record = new PartRecord;
    createModuleByName(record, type, &patch, patch.getStreamInfo());
    if (!record->module) {
        vyDebugPrintf(0, "  failed to create %s \"%s\"", type, orEmpty(*name));
        PartRecord::free(record);
        return nullptr;
    }
    record->buildParameterEntries();
    patch.applyPartElement(root, record, keepAssignmentsActive, setId, true);
    return record;
}

// Takes out the assignments that a record which never joined the chain got
// from its text.
void dropAssignmentsOf(VyPatch& patch, PartRecord* record) {
    // The link pointer moves on only past assignments that stay, so consecutive matches are
    // unlinked in turn; the removed ones are retired instead of deleted.
    for (int32_t source = 0; source < AssignSourceCount; ++source) {
        for (int32_t slot = 0; slot < assignSourceSlotCount(source); ++slot) {
            std::atomic<VyAssignment*>* link = patch.assignmentSlot(source, slot);
            while (VyAssignment* a = link->load(std::memory_order_acquire)) {
                if (a->destination == record) {
                    link->store(a->next(), std::memory_order_release);
                    patch.retireAssignments(a, false);
                } else {
                    link = &a->nextInSource;
                }
            }
        }
    }
}

} // namespace

// Holds the part mutex for the whole insert; position may equal the part count, which appends.
// When insertion fails, the new record's assignments are taken out again before the record is
// freed.
bool VyPatch::insertPartFromXml(int32_t position, const uint8_t* bytes, int32_t size, bool keepAssignmentsActive) {
    std::lock_guard<std::recursive_mutex> lock(partMutex);
    if (position < 0 || position > partChain.partCount()) return false;
    ParsedTree tree(bytes, size);
    const char* name = nullptr;
    PartRecord* record = buildPartRecord(*this, tree.root, &name, keepAssignmentsActive, true);
    if (!record) return false;
    if (!insertPartRecord(position, record)) {
        dropAssignmentsOf(*this, record);
        PartRecord::free(record);
        return false;
    }
    if (name) setPartName(position, name);
    return true;
}

bool VyPatch::replacePartFromXml(int32_t index, const uint8_t* bytes, int32_t size, bool keepAssignmentsActive,
                                 bool setId) {
    std::lock_guard<std::recursive_mutex> lock(partMutex);
    if (index < 0 || index >= partChain.partCount()) return false;
    // The old part's assignments are removed before the text is parsed, so this removal already
    // stands when the method returns false for a text whose type cannot be made.
    removeAssignmentsOfPart(index);
    ParsedTree tree(bytes, size);
    const char* name = nullptr;
    PartRecord* record = buildPartRecord(*this, tree.root, &name, keepAssignmentsActive, setId);
    if (!record) return false;
    if (!replacePartRecord(index, record)) {
        dropAssignmentsOf(*this, record);
        PartRecord::free(record);
        return false;
    }
    if (name) setPartName(index, name);
    return true;
}

} // namespace Rux::Vy
