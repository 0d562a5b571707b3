/*
 * Stands in for the REX library's entry points with fakes that read one shared FakeRex, so a test
 * sets slice starts, slice lengths and sound kinds directly. A FakeRexLoop copies its loop into
 * that shared state, installs the fakes, and writes a small placeholder file under the name given.
 * Info and slice queries read fakeRex() each time they are called. Its destructor uninstalls the
 * fakes, so a loop must stay alive while a player loads or renders it.
 */
#include "tests/modules/midi/slices/SliceTestSupport.h"

#include <unistd.h>

#include <cstdlib>

namespace slicetests {

namespace {

int fakeRexHandle;

int32_t fakeRexCreate(void** handle, const char*, int32_t, void*, void*) {
    *handle = &fakeRexHandle;
    return 1;
}
void fakeRexDelete(void** handle) { *handle = nullptr; }
RexInfo fakeRexInfo() {
    RexInfo info{2, 44100, static_cast<int32_t>(fakeRex().starts.size()), 120000, 120000, 0, 4, 4, 24};
    // The length is counted at 15360 per beat and ends half a beat after the last slice start: a
    // last start of 3.0 gives 3.5 * 15360 = 53760. With no starts it is four beats.
    info.length = static_cast<int32_t>(15360.0f * (fakeRex().starts.empty() ? 4.0f : fakeRex().starts.back() + 0.5f));
    return info;
}
int32_t fakeRexGetInfo(void*, int32_t size, RexInfo* info) {
    // Only a 36-byte info request is answered; any other size returns 999.
    if (size != 36) return 999;
    *info = fakeRexInfo();
    return 1;
}
int32_t fakeRexGetInfoFromBuffer(int32_t, const char*, int32_t, RexInfo* info) {
    *info = fakeRexInfo();
    return 1;
}
int32_t fakeRexGetSliceInfo(void*, int32_t slice, int32_t size, RexSliceInfo* info) {
    const FakeRex& f = fakeRex();
    // An unknown slice or a request size other than 8 returns 999 and leaves info untouched.
    if (size != 8 || slice < 0 || slice >= static_cast<int32_t>(f.starts.size())) return 999;
    info->ppqPosition = static_cast<int32_t>(std::lround(f.starts[static_cast<size_t>(slice)] * 15360.0f));
    info->sampleLength = f.sliceFrames;
    return 1;
}
// Deterministic noise in -1..1.
float fakeRexNoise(uint32_t& state) {
    state = state * 1664525u + 1013904223u;
    // The top 24 bits of the state, centred on 2^23 and divided by 2^23, land in -1..1.
    return static_cast<float>(static_cast<int32_t>(state >> 8) - (1 << 23)) / static_cast<float>(1 << 23);
}
int32_t fakeRexRenderSlice(void*, int32_t slice, int32_t frames, float* buffers[2]) {
    const FakeRex& f = fakeRex();
    // Slices beyond the kinds list use kind 0. Kind 0 is a decaying 55 Hz sine, kind 1 is decaying
    // noise mixed with 900 Hz, and any other kind is a short burst of differenced noise. Seeding
    // from the kind makes every slice of one kind render the same samples.
    const int kind = slice < static_cast<int32_t>(f.kinds.size()) ? f.kinds[static_cast<size_t>(slice)] : 0;
    uint32_t state = 12345u + static_cast<uint32_t>(kind);
    float previous = 0.0f;
    for (int32_t i = 0; i < frames; ++i) {
        const float t = static_cast<float>(i) / 44100.0f;
        float x = 0.0f;
        if (kind == 0) {
            x = 0.9f * std::exp(-t * 18.0f) * std::sin(2.0f * 3.14159265f * 55.0f * t);
        } else if (kind == 1) {
            x = std::exp(-t * 25.0f) * (0.5f * fakeRexNoise(state) + 0.4f * std::sin(2.0f * 3.14159265f * 900.0f * t));
        } else {
            const float n = fakeRexNoise(state);
            x = 0.8f * std::exp(-t * 60.0f) * (n - previous);
            previous = n;
        }
        buffers[0][i] = x;
        buffers[1][i] = x;
    }
    return 1;
}

const RexEntryPoints kFakeRexEntries = {fakeRexCreate,          fakeRexDelete,        fakeRexGetInfo,
                                        fakeRexGetInfoFromBuffer, fakeRexGetSliceInfo, fakeRexRenderSlice};

} // namespace

FakeRex& fakeRex() {
    static FakeRex loop;
    return loop;
}

FakeRexLoop::FakeRexLoop(FakeRex loop, const char* name) {
    fakeRex() = std::move(loop);
    setRexEntryPointsForTesting(&kFakeRexEntries);
    path_ = folder_.file(name);
    std::ofstream(path_) << "REX2 test loop";
}

FakeRexLoop::~FakeRexLoop() {
    setRexEntryPointsForTesting(nullptr);
}

} // namespace slicetests
