// The VST 2 dispatcher of the plug-in under random calls: random opcodes
// with random index, value and option, each with a well-formed buffer of the
// kind the opcode takes (texts, records, event lists, chunks of random
// bytes), interleaved with parameter and process calls, on one instance.
//
// The plug-in's sources are compiled into this program (instrumented), and
// VSTPluginMain is called in process. Input: a sequence of 16-byte call
// records.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "resources/RuxFonts.h"
#include "sdk/vst2/Vst2Abi.h"

extern "C" rux::vst2::AEffect* VSTPluginMain(rux::vst2::HostCallback hostCallback);

// Of the compiled-in resource sets only the configuration is linked in (it
// registers itself); the noise loops, font and images are left out.
void ruxRegisterResources() {}
void ruxRegisterShellImageSets() {}
void ruxUnregisterResources() {}
// Nor the fonts: the forms fall back to the system's.
QVector<RuxFontSubstitute> ruxInstallFontSubstitutes() { return {}; }

// Qt's off-screen platform keeps its screen objects when the plug-in's
// application object ends with the last instance (inside Qt).
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
    return "leak:libqoffscreen.so\nleak:libQt5Gui.so\nleak:libfontconfig.so\n";
}

using namespace rux::vst2;

namespace {

intptr host(AEffect*, int32 opcode, int32, intptr, void* ptr, float) {
    if (opcode == audioMasterVersion) return kVstVersion;
    if ((opcode == audioMasterGetProductString || opcode == audioMasterGetVendorString) && ptr != nullptr) {
        std::strcpy(static_cast<char*>(ptr), "Fuzz");
        return 1;
    }
    return 0;
}

AEffect* (*entry())(HostCallback) {
    static auto* fn = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        return &VSTPluginMain;
    }();
    return fn;
}

AEffect* gEffect = nullptr;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (size_t at = 0; at + 16 <= size; at += 16) {
        const uint8_t* r = data + at;
        if (gEffect == nullptr) {
            gEffect = entry()(host);
            if (gEffect == nullptr) __builtin_trap();
            gEffect->dispatcher(gEffect, effOpen, 0, 0, nullptr, 0.0f);
        }
        int32 opcode = r[0] % 82;
        // Making an instance costs as much as thousands of calls (the DSP's
        // delay lines are sized then): the instance lives for the whole run,
        // and a close record is an idle call. Closing and calls after it are
        // the plug-in tests' part.
        if (opcode == effClose) opcode = effIdle;
        int32 index = static_cast<int8_t>(r[1]);
        if (r[2] & 1) std::memcpy(&index, r + 8, 4);  // also four-character codes
        intptr value = static_cast<int16_t>(r[3] | r[4] << 8);
        float opt = static_cast<float>(static_cast<int8_t>(r[5])) / 16.0f;

        // Buffers: a zeroed block (texts are written into it), records,
        // events and chunks built from the remaining bytes.
        alignas(16) static char buffer[8192];
        std::memset(buffer, 0, sizeof buffer);
        std::memcpy(buffer, r + 6, 10);
        buffer[r[6] % 64] = 0;
        void* ptr = (r[7] & 3) == 0 ? nullptr : buffer;
        VstSpeakerArrangement in{}, out{};
        VstSpeakerArrangement* inPtr = &in;
        VstSpeakerArrangement* outPtr = &out;
        in.numChannels = r[8] % 3;
        out.numChannels = r[9] % 3;
        VstMidiEvent midi{};
        VstMidiSysexEvent sysex{};
        struct {
            VstEvents head;
            VstEvent* more[2];
        } events{};
        switch (opcode) {
        case effSetSpeakerArrangement:
            value = reinterpret_cast<intptr>(&in);
            ptr = &out;
            break;
        case effGetSpeakerArrangement:
            value = reinterpret_cast<intptr>(&inPtr);
            ptr = &outPtr;
            break;
        case effProcessEvents:
            midi.type = kVstMidiType;
            midi.byteSize = sizeof midi;
            midi.deltaFrames = r[10];
            std::memcpy(midi.midiData, r + 11, 3);
            sysex.type = kVstSysExType;
            sysex.byteSize = sizeof sysex;
            sysex.dumpBytes = r[14];
            sysex.sysexDump = buffer;
            events.head.numEvents = 1 + r[15] % 2;
            events.head.events[0] = reinterpret_cast<VstEvent*>(&midi);
            events.head.events[1] = reinterpret_cast<VstEvent*>(&sysex);
            ptr = (r[7] & 3) == 0 ? nullptr : &events;
            break;
        case effSetChunk:
            // A chunk of random bytes, its size within the buffer.
            value = static_cast<intptr>((r[3] | r[4] << 8) % sizeof buffer);
            std::memcpy(buffer, data + at, std::min(size - at, static_cast<size_t>(value)));
            break;
        case effGetChunk:
        case effEditGetRect:
        case effVendorSpecific:
            // These write a pointer into ptr.
            break;
        default:
            break;
        }
        gEffect->dispatcher(gEffect, opcode, index, value, ptr, opt);
        gEffect->setParameter(gEffect, index, opt);
        gEffect->getParameter(gEffect, index);
        if (r[15] & 0x80) {
            static float left[256], right[256];
            float* outs[2] = {left, right};
            gEffect->processReplacing(gEffect, nullptr, outs, 1 + r[14]);
        }
    }
    return 0;
}
