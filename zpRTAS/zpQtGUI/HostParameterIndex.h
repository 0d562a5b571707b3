#pragma once
// What the toolkit asks of the part of the plug-in that publishes DSP
// parameters to the host: the host's index of a module's parameter and the
// host's description of it. The shell's router answers it; the editor
// publishes it on its main frame as the dynamic property
// "hostParameterIndex" (a void* variant holding a HostParameterIndex*).

#include <cstdint>

#include "framework/ruxPluginInterfaces.h"

struct ParameterInfo;

class HostParameterIndex {
public:
    virtual ~HostParameterIndex() = default;
    // The host's index of (module, index), -1 when the host does not know
    // the parameter.
    virtual int32_t hostIndexOf(ruxPlugin::IDSPInterface* module, int32_t index) = 0;
    // The host's description of its parameter hostIndex; null when none.
    virtual const ParameterInfo* hostParameterInfo(int32_t hostIndex) = 0;
};
