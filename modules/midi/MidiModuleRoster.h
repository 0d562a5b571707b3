#pragma once
// The MIDI modules of the module library: their registry entries (type name,
// create function, kind) with the parameter counts each module reports, and
// the routine that mixes interleaved frames down to mono floats.
//
// The module library (modules/library) gives the engine's registry these
// create functions; the registry places each type by the engine's list of
// built-in names and kinds. A program that makes patches links
// rux_modules_library.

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

// Interleaved frames to one float per frame, the sum of the frame's channels:
// 32-bit floats for bitsPerSample 32, signed 16-bit integers (the integer sum
// times 1/32768) for any other width. The caller frees the array with
// delete[]. Null for null frames with frames to read, or for negative counts.
float* mixDownToMonoFloat(const void* frames, int bitsPerSample, int channels, int frameCount);

} // namespace Rux::Vy
