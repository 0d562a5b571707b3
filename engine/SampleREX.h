#pragma once
// ReCycle loops (".rex", ".rx2", ".rcy"), rendered through the outside REX
// shared library into a float sample with one transient per slice.
//
// The library is loaded only from the path given to setRexLibraryPath; without
// one, every REX file fails with "REX DLL not found. Please re-install".

#include "engine/Sample.h"

#include <cstdint>

namespace Rux::Vy {

class content;

// Status codes of the REX library calls.
enum RexStatus : int32_t {
    kRexOk = 1,
    kRexAlreadyLoaded = 201,
    kRexNotEnoughMemory = 100,
    kRexLibraryCorrupt = 101,
    kRexLibraryTooOld = 102,
    kRexLibraryNotFound = 103,
    kRexLibraryTooNew = 104,
    kRexOutOfMemory = 105,
    kRexFileCorrupt = 106,
    kRexFileTooNew = 107,
    kRexBarsBeatsUndefined = 108,
    kRexUnsupportedSystem = 109,
    kRexMissingEntryPoint = 200,
};

// The library's info record (nine int32).
struct RexInfo {
    int32_t channels;
    int32_t sampleRate;
    int32_t sliceCount;
    int32_t tempo;     // beats per minute x 1000
    int32_t loopTempo; // the tempo the loop was made at, x 1000
    int32_t length;    // ticks of 15360 per quarter note
    int32_t timeSignatureNumerator;
    int32_t timeSignatureDenominator;
    int32_t bitDepth;
};
static_assert(sizeof(RexInfo) == 36);

struct RexSliceInfo {
    int32_t ppqPosition; // ticks of 15360 per quarter note
    int32_t sampleLength;
};

// The library entries a loop is rendered with.
struct RexEntryPoints {
    int32_t (*create)(void** handle, const char* data, int32_t size, void* callback, void* userData);
    void (*destroy)(void** handle);
    int32_t (*getInfo)(void* handle, int32_t infoSize, RexInfo* info);
    int32_t (*getInfoFromBuffer)(int32_t size, const char* data, int32_t infoSize, RexInfo* info);
    int32_t (*getSliceInfo)(void* handle, int32_t slice, int32_t infoSize, RexSliceInfo* info);
    int32_t (*renderSlice)(void* handle, int32_t slice, int32_t frames, float* buffers[2]);
};

// The process-wide path of the REX shared library (copied; null or empty
// forgets it). Takes effect at the next library load.
void setRexLibraryPath(const char* path);

// Loads the library from the configured path: 1 when loaded, 201 when it was
// loaded already (its use count goes up), otherwise an error status.
int loadRexLibrary();
// Drops one use; the last one uninitialises and unloads the library.
void unloadRexLibrary();

// Renders loops with these entries instead of a loaded library (null returns
// to the library). Meant for tests.
void setRexEntryPointsForTesting(const RexEntryPoints* entries);

class SampleREX : public Sample {
public:
    // Renders the loop in data (not taken over). backToBack lays the slices
    // out one after the other; otherwise they are placed at the loop's tempo.
    // On failure the sample has no data and errorText() tells why.
    SampleREX(const char* name, const void* data, int size, content* store, bool backToBack);

    bool failed() const { return error_[0] != 0; }
    const char* errorText() const { return error_; }

private:
    void setError(int status);
    int render(const RexEntryPoints& rex, const char* data, int size, bool backToBack);

    char error_[48] = {};
};

} // namespace Rux::Vy
