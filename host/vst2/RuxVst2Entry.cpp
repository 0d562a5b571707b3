// The module's VST 2 entry point. Hosts call VSTPluginMain once per instance;
// the same library also serves VST 3 hosts (GetPluginFactory), and both
// formats share the one factory of the module.

#include "host/vst2/RUXVst2Wrapper.h"
#include "host/vst3/RuxVstFactory.h"
#include "sdk/vst2/Vst2Abi.h"

namespace Steinberg::Vst {

// Reads the identity values again (the same each time), takes the module's
// factory and wraps a new processor of the configured class.
rux::vst2::AEffect* createVst2Effect(rux::vst2::HostCallback hostCallback) {
    fillVstIdentity();
    const VstIdentity identity = vstIdentity();
    IPluginFactory* factory = getRuxVstPluginFactory();
    if (factory == nullptr) return nullptr;
    rux::vst2::AEffect* effect =
        RUXVst2Wrapper::create(factory, identity.processorClassId, identity.uniqueId, hostCallback);
    factory->release();
    return effect;
}

} // namespace Steinberg::Vst

extern "C" __attribute__((visibility("default"))) rux::vst2::AEffect* VSTPluginMain(rux::vst2::HostCallback hostCallback) {
    if (hostCallback == nullptr) return nullptr;
    if (hostCallback(nullptr, rux::vst2::audioMasterVersion, 0, 0, nullptr, 0.0f) == 0) return nullptr;
    return Steinberg::Vst::createVst2Effect(hostCallback);
}
