#pragma once
// DSP roots in the instrument's tests: their ownership (a root ends with
// release() through its DSP interface) and a root ready to render.

#include <cstdint>
#include <memory>

#include "framework/ruxPluginInterfaces.h"
#include "framework/zpStreamInfo.h"
#include "instrument/dsp/VorlaDSP.h"

struct DSPDeleter {
    void operator()(ruxPlugin::IDSPInterface* dsp) const { dsp->release(); }
    void operator()(VorlaDSP* dsp) const { static_cast<ruxPlugin::IDSPInterface*>(dsp)->release(); }
};
using DSPPtr = std::unique_ptr<VorlaDSP, DSPDeleter>;

// A root under parent at rate and block size (set in info, which it keeps
// using), its generators seeded, its stream set up.
inline DSPPtr makeVorlaDSP(ruxPlugin::IDSPParentInterface* parent, zpStreamInfo& info, float rate, int32_t block,
                           uint32_t seed) {
    info.setSampleRate(&rate);
    info.setBlockSize(&block);
    DSPPtr dsp(new VorlaDSP(parent, &info));
    dsp->seedGenerators(seed);
    static_cast<ruxPlugin::IDSPInterface*>(dsp.get())->setStreamInfo(&info);
    return dsp;
}
