#pragma once
// The process-wide list of module types: each type name with its create
// function and its kind. The patch builds every part by name through it.
//
// Registration and creation run on the control side only (plug-in
// construction, patch loading, part edits), never on the audio thread. The
// list grows only; the first registration of a name wins. The built-in types
// are registered once, just before the first module is created by name, so
// types registered before that (the product's own) keep their place in front
// and take precedence over a built-in entry of the same name.
//
// The engine names the built-in types and their kinds but holds only the
// neutral part's module: the module library above the module families
// (modules/library) gives the others' create functions through
// setBuiltInModuleCreateLookup when its program starts.

#include <cstdint>

class zpDSP;
class zpStreamInfo;

namespace rux {
class Node;
}

namespace Rux::Vy {

struct PartRecord;

// How the patch treats a part.
enum ModuleKind : int32_t {
    ModuleKindPlayer = 0,         // container: its nested entries play inside it; gets notes under solo
    ModuleKindMidiProcessor = 1,  // applies to the rest of its container; when muted lets it through
    ModuleKindInstrument = 2,     // a soloed instrument mutes the other instruments
    ModuleKindMidiEffect = 3,     // an effect that takes MIDI; not switched off by the effect bypass
    ModuleKindEffect = 4,         // an audio effect; cross-faded to dry while the effect bypass is on
};

// Makes a fully constructed module whose node parent is parent (always the
// patch that will own it), or null when it cannot make one.
using ModuleCreateFunction = zpDSP* (*)(rux::Node* parent, zpStreamInfo* streamInfo);

struct ModuleTypeEntry {
    const char* name;  // kept, not copied: must live for the whole process
    ModuleCreateFunction create;
    int32_t kind;
};

// The registered types in registration order.
class ModuleTypeRegistry {
public:
    int32_t size() const;
    // A copy of entry index (0 <= index < size()).
    ModuleTypeEntry entry(int32_t index) const;
    // The entry registered under exactly this name; false when there is none.
    bool find(const char* name, ModuleTypeEntry* out) const;
    bool builtInsRegistered() const;
};

// The one registry of the process.
ModuleTypeRegistry& moduleTypeRegistry();

// Appends a type unless one of exactly the same name (case-sensitive) is
// registered already. Does not register the built-in types.
void registerModuleType(const char* name, ModuleCreateFunction create, int kind);

// Registers the built-in types first when that has not happened yet. For the
// type of exactly this name: stores the registered name, the made module (or
// null), the kind and whether the part receives MIDI (kinds 0 to 3) in record.
// An unknown name leaves record untouched.
void createModuleByName(PartRecord* record, const char* typeName, rux::Node* parent,
                        zpStreamInfo* streamInfo);

// Registers the 123 built-in types (once). No module is made and nothing is
// read: each type only gets its create function.
void registerBuiltInModuleTypes();

// The create function of a built-in type name, or null when the program
// holds no such module.
using BuiltInModuleCreateLookup = ModuleCreateFunction (*)(const char* name);

// Sets where the built-in types' create functions come from. Built-in types
// registered before without a module take theirs from it at once; a name it
// does not know keeps a create function that makes nothing.
void setBuiltInModuleCreateLookup(BuiltInModuleCreateLookup lookup);

// The number of built-in types.
inline constexpr int32_t kBuiltInModuleTypeCount = 123;

} // namespace Rux::Vy
