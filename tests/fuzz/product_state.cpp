// The product's state readers: the DSP root's sound records ('chnk',
// 'chna'), the tip index (133), the engine's 'Vyin' state through the product
// root, the plug-in object's setChunk with the state envelope, and the
// instance seed ('seed') as the plug-in object takes it from a state.
//
// Input: byte 0 picks the reader, the rest is the data handed to it. One
// instance is built once; the noise loops are not linked in (the synth runs
// without them), only the configuration that builds the product patch
// (compiled into this program, it registers itself at start-up).

#include <QCoreApplication>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/VyModuleRegistry.h"
#include "framework/zpStreamInfo.h"
#include "instrument/dsp/Drop.h"
#include "instrument/dsp/VorlaDSP.h"
#include "instrument/dsp/VorlaSynth.h"
#include "shell/CCorvexSuitePlugin.h"

namespace {

// The plug-in object with the product's DSP side, as the product builds it.
class FuzzPlugin : public CCorvexSuitePlugin {
public:
    FuzzPlugin() : CCorvexSuitePlugin(nullptr) {
        dsp = new VorlaDSP(nullptr, getStreamInfo());
        buildDSPSide(dsp);
    }
    VorlaDSP* dsp = nullptr;
};

FuzzPlugin* instance() {
    static FuzzPlugin* plugin = [] {
        static int argc = 1;
        static char name[] = "fuzz";
        static char* argv[] = {name, nullptr};
        new QCoreApplication(argc, argv);
        Rux::Vy::registerModuleType("VorlaSynth", Rux::Vy::createVorlaSynth, Rux::Vy::ModuleKindInstrument);
        Rux::Vy::registerModuleType("Drop", Rux::Vy::createDrop, Rux::Vy::ModuleKindEffect);
        auto* made = new FuzzPlugin();
        // Without the configuration there is no synth and nothing to fuzz.
        if (!made->dsp->synth()) __builtin_trap();
        return made;
    }();
    return plugin;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    FuzzPlugin* plugin = instance();
    auto* dsp = static_cast<ruxPlugin::IDSPInterface*>(plugin->dsp);
    const auto* body = reinterpret_cast<const char*>(data + 1);
    const auto length = static_cast<int32_t>(size - 1);
    switch (data[0] % 6) {
    case 0:
        dsp->setData(VorlaDSP::kDataChunkK, body, length);
        break;
    case 1:
        dsp->setData(VorlaDSP::kDataChunkA, body, length);
        break;
    case 2:
        dsp->setData(VorlaDSP::kDataTipIndex, body, length);
        break;
    case 3:
        dsp->setData(rux::fourCC("Vyin"), body, length);
        break;
    case 4:
        plugin->setChunk(VorlaDSP::kDataInstanceSeed, body, length);
        break;
    default:
        plugin->setChunk(rux::fourCC("chnk"), body, length);
        break;
    }
    // What was read must read back and render.
    int32_t back = 0;
    dsp->getData(VorlaDSP::kDataChunkK, &back);
    float left[64] = {}, right[64] = {};
    float* outs[2] = {left, right};
    uint32_t flags = BlockFlags::ClearOutputs;
    dsp->process(ProcessBlockArgs{outs, outs, 64, &flags, 0});
    return 0;
}
