#pragma once
// Ownership of DSP roots in the instrument's tests: a root ends with
// release() through its DSP interface.

#include <memory>

#include "framework/ruxPluginInterfaces.h"
#include "instrument/dsp/VorlaDSP.h"

struct DSPDeleter {
    void operator()(ruxPlugin::IDSPInterface* dsp) const { dsp->release(); }
    void operator()(VorlaDSP* dsp) const { static_cast<ruxPlugin::IDSPInterface*>(dsp)->release(); }
};
using DSPPtr = std::unique_ptr<VorlaDSP, DSPDeleter>;
