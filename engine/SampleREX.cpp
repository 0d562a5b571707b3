/*
 * Loads ReCycle loops through an outside shared library and renders them into one interleaved
 * float sample with a transient per slice. A process-wide state holds the opened library, its
 * resolved entries and a use count; loadRexLibrary and unloadRexLibrary count uses, while the
 * first SampleREX constructor takes one use and keeps it until process exit through an atexit
 * hook. Test entries, when set, stand in for the library and nothing is loaded. render reads the
 * loop info and every slice's info first, then renders each slice and copies it either back to
 * back or at the position its beat has at the loop tempo.
 */
#include "engine/SampleREX.h"

#include "engine/SampleFile.h"
#include "engine/VyDebug.h"
#include "platform/DynamicLibrary.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace Rux::Vy {
namespace {

// Status of a loop that the library read but that has no slice to play.
constexpr int kNoSlices = -1;
// Ticks per quarter note of slice positions: a ppqPosition of 7680 becomes beat 0.5.
constexpr double kTicksPerQuarter = 15360.0;
// More slices than any loop has; a larger count is taken as a corrupt file.
constexpr int32_t kMaxSlices = 65536;

// Process-wide library state, reached only through rexState.
struct RexLibraryState {
    rux::platform::DynamicLibrary library;
    std::string path;
    int useCount = 0;
    // Returns 1 on success; loadRexLibrary treats any other value as a corrupt library.
    char (*initialize)() = nullptr;
    void (*uninitialize)() = nullptr;
    RexEntryPoints entries{};
    // A loop load succeeded in loading the library; it stays until process exit.
    bool loadedForLoops = false;
    // When set, constructors render with these entries and never touch the library or its use
    // count.
    const RexEntryPoints* testEntries = nullptr;
};

// A function-local static, so the state exists on first use whatever the order of static
// initialisation.
RexLibraryState& rexState() {
    static RexLibraryState state;
    return state;
}

// Tries name, then alternative, and stores the result in function even when neither exists; the
// return value tells whether one was found.
template <typename Function>
bool resolve(const rux::platform::DynamicLibrary& library, Function& function, const char* name,
             const char* alternative = nullptr) {
    void* address = library.symbol(name);
    if (!address && alternative) address = library.symbol(alternative);
    function = reinterpret_cast<Function>(address);
    return address != nullptr;
}

// Drops only the one use that loop loading took, so uses added by other loadRexLibrary callers
// stay in place.
void unloadAtExit() {
    RexLibraryState& state = rexState();
    if (!state.loadedForLoops) return;
    state.loadedForLoops = false;
    unloadRexLibrary();
}

} // namespace

// A null path is stored as an empty string.
void setRexLibraryPath(const char* path) { rexState().path = path ? path : ""; }

void setRexEntryPointsForTesting(const RexEntryPoints* entries) { rexState().testEntries = entries; }

// Only the first load opens the library; later calls just count a use and must each be matched by
// unloadRexLibrary.
int loadRexLibrary() {
    RexLibraryState& state = rexState();
    if (state.useCount > 0) {
        ++state.useCount;
        return kRexAlreadyLoaded;
    }
    // Only the configured path is tried; the library is never looked up by
    // its bare name along the search path.
    if (!state.library.open(state.path.c_str())) {
        // The platform error decides the status: out of memory, not found, and everything else
        // counts as corrupt.
        switch (state.library.error()) {
        case rux::platform::DynamicLibrary::Error::OutOfMemory: return kRexNotEnoughMemory;
        case rux::platform::DynamicLibrary::Error::NotFound: return kRexLibraryNotFound;
        default: return kRexLibraryCorrupt;
        }
    }
    // Entries are resolved into a local copy so that state.entries changes only after a complete,
    // initialised load.
    RexEntryPoints e{};
    bool complete = resolve(state.library, state.initialize, "REXInitializeDLL", "Open");
    complete &= resolve(state.library, state.uninitialize, "REXUninitializeDLL", "Close");
    complete &= resolve(state.library, e.create, "REXCreate");
    complete &= resolve(state.library, e.destroy, "REXDelete");
    complete &= resolve(state.library, e.getInfo, "REXGetInfo");
    complete &= resolve(state.library, e.getInfoFromBuffer, "REXGetInfoFromBuffer");
    complete &= resolve(state.library, e.getSliceInfo, "REXGetSliceInfo");
    complete &= resolve(state.library, e.renderSlice, "REXRenderSlice");
    // These symbols are not called here, but a library lacking any of them is refused like a
    // corrupt one.
    for (const char* name : {"REXGetCreatorInfo", "REXSetOutputSampleRate", "REXStartPreview", "REXStopPreview",
                             "REXRenderPreviewBatch", "REXSetPreviewTempo"})
        complete &= state.library.symbol(name) != nullptr;
    // initialize runs only when every symbol resolved; on any failure the use count stays 0, so
    // the next call tries again.
    if (!complete || state.initialize() != 1) {
        state.initialize = nullptr;
        state.uninitialize = nullptr;
        state.library.close();
        return kRexLibraryCorrupt;
    }
    state.entries = e;
    state.useCount = 1;
    return kRexOk;
}

// Calls beyond the last use do nothing.
void unloadRexLibrary() {
    RexLibraryState& state = rexState();
    if (state.useCount <= 0) return;
    if (--state.useCount > 0) return;
    if (state.uninitialize) state.uninitialize();
    state.initialize = nullptr;
    state.uninitialize = nullptr;
    // Zeroed entries make a later render return kRexMissingEntryPoint rather than call into a
    // closed library.
    state.entries = RexEntryPoints{};
    state.library.close();
    vyDebugPrintf(32, "Unloaded REX dll");
}

// error_ holds 47 characters plus the terminator; statuses without their own text,
// kRexMissingEntryPoint among them, get the generic message with the number.
void SampleREX::setError(int status) {
    const char* text = nullptr;
    switch (status) {
    case kNoSlices: text = "REX file has no unmuted slices to play"; break;
    case kRexNotEnoughMemory: text = "Not enough memory to load REX DLL"; break;
    case kRexLibraryCorrupt: text = "REX DLL corrupt. Please re-install"; break;
    case kRexLibraryTooOld: text = "REX DLL is too old. Please update it"; break;
    case kRexLibraryNotFound: text = "REX DLL not found. Please re-install"; break;
    case kRexLibraryTooNew: text = "REX DLL too new for this application"; break;
    case kRexOutOfMemory: text = "REX DLL is out of memory"; break;
    case kRexFileCorrupt: text = "REX file is corrupt, or unknown format"; break;
    case kRexFileTooNew: text = "REX file is too new for this REX DLL"; break;
    case kRexBarsBeatsUndefined: text = "REX file bars/beats undefined"; break;
    case kRexUnsupportedSystem: text = "REX DLL does not support this OS"; break;
    default: break;
    }
    if (text) std::snprintf(error_, sizeof(error_), "%s", text);
    else std::snprintf(error_, sizeof(error_), "REX DLL used incorrectly (error %d)", status);
}

SampleREX::SampleREX(const char* name, const void* data, int size, content* store, bool backToBack)
    : Sample(name, nullptr) {
    (void)store; // the store sets itself when it registers the loop
    RexLibraryState& state = rexState();
    // Test entries skip loading entirely.
    const RexEntryPoints* entries = state.testEntries;
    if (!entries) {
        // Only the first successful loop load takes a use; later loops reuse the loaded entries
        // without counting.
        if (!state.loadedForLoops) {
            const int status = loadRexLibrary();
            if (status != kRexOk && status != kRexAlreadyLoaded) {
                setError(status);
                return;
            }
            vyDebugPrintf(32, "Loaded REX dll");
            // The static makes the atexit registration happen once per process.
            static const bool exitHook = std::atexit(unloadAtExit) == 0;
            (void)exitHook;
            state.loadedForLoops = true;
        }
        entries = &state.entries;
    }
    const int status = render(*entries, static_cast<const char*>(data), size, backToBack);
    // render may already have allocated data and transients when it fails, so both are released
    // and their counts zeroed, leaving an empty sample.
    if (status != kRexOk) {
        setError(status);
        std::free(this->data);
        this->data = nullptr;
        this->size = 0;
        frames = 0;
        std::free(transients);
        transients = nullptr;
        transientCount = 0;
    }
}

int SampleREX::render(const RexEntryPoints& rex, const char* bytes, int byteCount, bool backToBack) {
    // Each entry is checked, so zeroed entries return kRexMissingEntryPoint before any call.
    if (!rex.create || !rex.destroy || !rex.getInfo || !rex.getInfoFromBuffer || !rex.getSliceInfo || !rex.renderSlice)
        return kRexMissingEntryPoint;
    if (!bytes || byteCount <= 0) return kRexFileCorrupt;

    void* handle = nullptr;
    // Destroys the handle on every return path below, early failures included.
    struct HandleGuard {
        const RexEntryPoints& rex;
        void*& handle;
        ~HandleGuard() {
            if (handle) rex.destroy(&handle);
        }
    } guard{rex, handle};

    RexInfo info{};
    int status = rex.create(&handle, bytes, byteCount, nullptr, nullptr);
    if (status == kRexOk) status = rex.getInfo(handle, sizeof(RexInfo), &info);
    if (status != kRexOk) {
        // The buffer check usually tells more; without a handle a successful
        // check still leaves the loop unreadable.
        const int failed = status;
        status = rex.getInfoFromBuffer(byteCount, bytes, sizeof(RexInfo), &info);
        // A failing buffer check returns its own status; a passing one returns the first failure,
        // since there is still no usable handle.
        return status == kRexOk ? failed : status;
    }
    if (info.sliceCount <= 0) return kNoSlices;

    // Values from the library size buffers below: refuse what no loop can hold.
    if ((info.channels != 1 && info.channels != 2) || info.sampleRate < kMinFileSampleRate ||
        info.sampleRate > kMaxFileSampleRate || info.sliceCount > kMaxSlices)
        return kRexFileCorrupt;
    const int channelCount = info.channels;
    // Keeps the byte size frames x channels x 4 within int32: stereo allows 2147483647 / 8 - 1 =
    // 268435454 frames.
    const int64_t maxFrames = INT32_MAX / (4 * channelCount) - 1;

    const int32_t sliceCount = info.sliceCount;
    // The end marker is written at transients[sliceCount], one past the last slice.
    if (!allocateTransients(sliceCount)) return kRexOutOfMemory;
    std::vector<int32_t> lengths(static_cast<size_t>(sliceCount));
    int64_t end = 0;
    int32_t longest = 0;
    // Back-to-back frames are running sums of slice lengths: lengths 100 and 250 give frames 0 and
    // 100 and an end of 350.
    for (int32_t i = 0; i < sliceCount; ++i) {
        RexSliceInfo slice{};
        status = rex.getSliceInfo(handle, i, sizeof(RexSliceInfo), &slice);
        if (status != kRexOk) return status;
        if (slice.sampleLength < 0) return kRexFileCorrupt;
        transients[i].beat = static_cast<float>(slice.ppqPosition / kTicksPerQuarter);
        transients[i].frame = static_cast<int32_t>(end);
        end += slice.sampleLength;
        if (end > maxFrames) return kRexFileCorrupt;
        lengths[static_cast<size_t>(i)] = slice.sampleLength;
        longest = std::max(longest, slice.sampleLength);
    }
    transients[sliceCount].frame = static_cast<int32_t>(end);

    // The loop ends at a whole bar, doubled until the last slice lies inside it.
    if (info.timeSignatureDenominator <= 0 || info.timeSignatureNumerator <= 0) return kRexFileCorrupt;
    // One bar in quarter beats: 4/4 gives 4, 6/8 gives 3; a last slice starting at beat 5 in 4/4
    // doubles it to 8.
    double endBeat = info.timeSignatureNumerator * 4.0 / info.timeSignatureDenominator;
    while (transients[sliceCount - 1].beat > endBeat) endBeat *= 2;
    transients[sliceCount].beat = static_cast<float>(endBeat);

    double samplesPerBeat = 0;
    int64_t frameCount = end;
    if (!backToBack) {
        if (info.loopTempo <= 0) return kRexFileCorrupt;
        // loopTempo is beats per minute x 1000: 44100 Hz at 120000 gives 44100 x 60000 / 120000 =
        // 22050 frames per beat, and a 4-beat loop 88200 frames.
        samplesPerBeat = info.sampleRate * 60000.0 / info.loopTempo;
        const double framesAtTempo = std::trunc(samplesPerBeat * endBeat + 0.5);
        // Written as a negated comparison so that NaN is refused too.
        if (!(framesAtTempo <= double(maxFrames))) return kRexFileCorrupt;
        frameCount = static_cast<int64_t>(framesAtTempo);
    }
    if (frameCount <= 0) return kRexFileCorrupt;

    // Zeroed so that gaps between placed slices stay silent.
    auto* out = static_cast<float*>(std::calloc(static_cast<size_t>(frameCount * channelCount), sizeof(float)));
    if (!out) return kRexOutOfMemory;
    std::free(data);
    data = out;
    // A byte count; maxFrames keeps it within int32.
    size = static_cast<int32_t>(frameCount * channelCount * 4);

    // Both work buffers are always handed over, also for mono loops.
    std::vector<float> work(static_cast<size_t>(std::max(longest, 1)) * 2);
    float* buffers[2] = {work.data(), work.data() + std::max(longest, 1)};
    // About 0.7 ms of frames: 44100 Hz gives 30.
    const int32_t fade = static_cast<int32_t>(info.sampleRate * 0.0007);
    for (int32_t i = 0; i < sliceCount; ++i) {
        const int32_t length = lengths[static_cast<size_t>(i)];
        // Empty slices are not rendered but still keep their transient.
        if (length > 0) {
            status = rex.renderSlice(handle, i, length, buffers);
            if (status != kRexOk) return status;
        }
        int64_t start = transients[i].frame;
        int64_t count = length;
        if (!backToBack) {
            // The slice starts where its beat falls at the loop tempo, clamped into the output,
            // and its transient moves there.
            start = std::clamp<int64_t>(static_cast<int64_t>(samplesPerBeat * transients[i].beat), 0, frameCount);
            transients[i].frame = static_cast<int32_t>(start);
            // Frames until the next slice's beat (the loop end for the last slice); a slice is cut
            // to that span and to the output's end, so at 22050 frames per beat a 12000-frame
            // slice at beat 0 followed by one at beat 0.5 keeps 11025 frames.
            const double span = (double(transients[i + 1].beat) - transients[i].beat) * samplesPerBeat;
            count = std::min<int64_t>(count, frameCount - start);
            if (span < double(count)) count = span > 0 ? static_cast<int64_t>(span) : 0;
            // A linear fade-out over the last fade frames: 1/F on the last
            // frame, 2/F on the one before, and so on.
            if (count > fade && fade > 0)
                for (int32_t k = 0; k < fade; ++k) {
                    const float gain = float(k + 1) / float(fade);
                    for (int c = 0; c < channelCount; ++c) buffers[c][count - 1 - k] *= gain;
                }
        }
        // Channel buffers are interleaved into out at the slice's start frame.
        for (int64_t f = 0; f < count; ++f)
            for (int c = 0; c < channelCount; ++c) out[(start + f) * channelCount + c] = buffers[c][f];
    }
    // At tempo the end marker is the rounded loop length, not the sum of slice lengths.
    if (!backToBack) transients[sliceCount].frame = static_cast<int32_t>(frameCount);

    channels = channelCount;
    sampleRate = static_cast<float>(info.sampleRate);
    frames = static_cast<int32_t>(frameCount);
    formatCode = 32;
    // Clamped so it fits the int8 field.
    shownBitDepth = static_cast<int8_t>(std::clamp(info.bitDepth, 0, 127));
    // From beats per minute x 1000 to beats per minute.
    tempo = static_cast<float>(info.tempo * 0.001);
    // The loop spans the whole rendered sample.
    loopEnd = loopLength = frames;
    return kRexOk;
}

} // namespace Rux::Vy
