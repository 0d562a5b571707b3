#pragma once
// The MIDI modules of the module library: their registry entries (type name,
// create function, kind) with the parameter counts each module reports, and
// the routine that mixes interleaved frames down to mono floats.
//
// Static libraries drop self-registering objects, so whoever builds patches
// with these modules calls registerMidiModuleTypes once before the first
// module is created by name; the types then keep their place in front of the
// engine's built-in list of names.

#include <cstdint>

#include "engine/VyModuleRegistry.h"

namespace Rux::Vy {

struct MidiModuleRosterEntry {
    const char* name;
    ModuleCreateFunction create;
    int32_t kind;
    int32_t publicParameters;  // getNumParameters(false)
    int32_t totalParameters;   // getNumParameters(true)
};

// The entries in registration order, and their number.
const MidiModuleRosterEntry* midiModuleRoster(int32_t* count);

// Registers every roster entry with the module registry (first registration
// of a name wins; calling it again changes nothing).
void registerMidiModuleTypes();

// Interleaved frames to one float per frame, the sum of the frame's channels:
// 32-bit floats for bitsPerSample 32, signed 16-bit integers (the integer sum
// times 1/32768) for any other width. The caller frees the array with
// delete[]. Null for null frames with frames to read, or for negative counts.
float* mixDownToMonoFloat(const void* frames, int bitsPerSample, int channels, int frameCount);

} // namespace Rux::Vy
