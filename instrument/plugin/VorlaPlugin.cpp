#include "instrument/plugin/VorlaPlugin.h"

#include "framework/ruxFactory.h"
#include "framework/zpStreamInfo.h"
#include "instrument/dsp/VorlaDSP.h"
#include "shell/Router.h"

namespace {

ruxPlugin::CPlugin* createPlugin(ruxPlugin::CExternalInterfaceAdapter* adapter) { return new VorlaPlugin(adapter); }

const rux::ClassRegistrar<rux::CFactory1<ruxPlugin::CPlugin, ruxPlugin::CExternalInterfaceAdapter*>>
    kPluginRegistrar("RUXPluginInstance", &createPlugin);

} // namespace

VorlaPlugin::VorlaPlugin(ruxPlugin::CExternalInterfaceAdapter* adapter) : CCorvexSuitePlugin(adapter) {
    zpStreamInfo* info = getStreamInfo();
    const float rate = 44100.0f;
    const int32_t block = 8192;
    const int32_t channels = 2;
    const double zero = 0.0, quarterNotesPerBar = 4.0, tempo = 120.0;
    const double beatsPerSample = tempo / 60.0 / rate, samplesPerBeat = rate * 60.0 / tempo;
    const bool off = false;
    info->setSampleRate(&rate);
    info->setBlockSize(&block);
    info->setNumInputs(&channels);
    info->setNumOutputs(&channels);
    info->setSongPosition(&zero);
    info->setQuarterNotesPerBar(&quarterNotesPerBar);
    info->setTempoRaw(&tempo);
    info->setBeatsPerSample(&beatsPerSample);
    info->setSamplesPerBeat(&samplesPerBeat);
    info->setPlaying(&off);
    info->setOffline(&off);
}

VorlaPlugin::~VorlaPlugin() = default;

rux::CInterfaceComponent* VorlaPlugin::getInterface(const int* id) {
    if (id && *id == ruxPlugin::kDSPInterfaceId && !router_) buildDSP();
    if (id && *id == 0) return this;
    return CCorvexSuitePlugin::getInterface(id);
}

void VorlaPlugin::buildDSP() {
    dsp_ = new VorlaDSP(dynamic_cast<ruxPlugin::IDSPParentInterface*>(getExternalAdapter()), getStreamInfo());
    router_ = buildDSPSide(dsp_);
}
